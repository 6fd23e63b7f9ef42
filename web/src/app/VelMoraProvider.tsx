// Makes the one REST client, with the signed-in user's ids from the auth
// store, available to every screen through `useVelMoraContext`.

import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { config } from '../config';
import { ApiClient } from '../api/ApiClient';
import type { TokenPair } from '../shared/records';
import { VelMoraContext } from '../api/VelMoraContext';
import { setRefreshedTokens } from '../stores/auth';
import { useAuthStore } from '../stores/authStore';
import { signOut } from '../stores/session';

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
          onRefresh: async (data: TokenPair) => {
            await setRefreshedTokens(data);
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
