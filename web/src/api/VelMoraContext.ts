// The one REST client, with the signed-in user's ids, as every screen reads it
// through `useVelMoraContext`; the application's `VelMoraProvider` gives it.

import { createContext, useContext } from 'react';
import { texts } from '../texts';
import type { ApiClient } from './ApiClient';

export interface VelMoraContextValue {
  client: ApiClient;
  accountId: string;
  userId: string;
}

export const VelMoraContext = createContext<VelMoraContextValue | null>(null);

export function useVelMoraContext(): VelMoraContextValue {
  const value = useContext(VelMoraContext);
  if (!value) throw new Error(texts.useVelMoraContextOutside);
  return value;
}
