// The signed-in user's record, read once a user id is known and shared by
// every screen through the query cache.
import { createContext, useContext, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useVelMoraContext } from '../api/VelMoraContext';
import { currentUserQuery } from '../api/queries';
import { texts } from '../texts';
import type { User } from '../shared/records';

interface UserContextValue {
  user: User | undefined;
  isLoading: boolean;
}

const UserContext = createContext<UserContextValue | null>(null);

export function useUser(): UserContextValue {
  const value = useContext(UserContext);
  if (!value) throw new Error(texts.useUserOutside);
  return value;
}

export function UserProvider({ children }: { children: ReactNode }) {
  const { client, userId } = useVelMoraContext();
  const query = useQuery(currentUserQuery(client, userId));
  const value = { user: query.data, isLoading: userId !== '' && query.isPending };
  return <UserContext.Provider value={value}>{children}</UserContext.Provider>;
}
