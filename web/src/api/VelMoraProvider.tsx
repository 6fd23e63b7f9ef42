// Makes the one REST client, with the signed-in user's ids, available to
// every screen through `useVelMoraContext`.

import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { config } from '../config';
import { setAuthUserData, type AuthAnswer } from '../stores/auth';
import { useAuthStore } from '../stores/authStore';
import { signOut } from '../stores/session';
import { texts } from '../texts';
import { ApiClient } from './ApiClient';
import type { AuthData } from './HttpClient';

export interface VelMoraContextValue {
  client: ApiClient;
  accountId: string;
  userId: string;
}

const VelMoraContext = createContext<VelMoraContextValue | null>(null);

const AUTH_SCREENS = ['/sign-in', '/sign-up'];

function onAuthScreen(): boolean {
  return AUTH_SCREENS.includes(window.location.pathname);
}

export interface VelMoraProviderProps {
  children: ReactNode;
  baseUrl?: string;
  // The sign-out to run when the session cannot be renewed.
  logout?: () => void;
}

export function VelMoraProvider({
  children,
  baseUrl = config.ENDPOINT,
  logout = () => void signOut(),
}: VelMoraProviderProps) {
  const auth = useAuthStore((state) => state.auth);
  const loaded = useAuthStore((state) => state.loaded);
  const logoutRef = useRef(logout);
  logoutRef.current = logout;

  const [client] = useState(
    () =>
      new ApiClient(
        baseUrl,
        () => {
          if (!onAuthScreen()) logoutRef.current();
        },
        undefined,
        {
          onRefresh: async (data: AuthData) => {
            await setAuthUserData(data as unknown as AuthAnswer);
            await useAuthStore.getState().refreshAuthData();
          },
        },
      ),
  );

  useEffect(() => {
    if (!useAuthStore.getState().loaded) void useAuthStore.getState().refreshAuthData();
  }, []);

  // Handed over while rendering, so that the children's first requests
  // already carry the token.
  const accessToken = auth?.accessToken ?? '';
  const refreshToken = auth?.refreshToken ?? '';
  const handed = useRef<string | null>(null);
  if (handed.current !== `${accessToken}\n${refreshToken}`) {
    client.auth.setTokenPair(accessToken, refreshToken);
    handed.current = `${accessToken}\n${refreshToken}`;
  }

  const accountId = auth?.accountId ?? '';
  const userId = auth?.userId ?? '';
  const value = useMemo(() => ({ client, accountId, userId }), [client, accountId, userId]);

  if (!loaded) return null;
  return <VelMoraContext.Provider value={value}>{children}</VelMoraContext.Provider>;
}

export function useVelMoraContext(): VelMoraContextValue {
  const value = useContext(VelMoraContext);
  if (!value) throw new Error(texts.useVelMoraContextOutside);
  return value;
}
