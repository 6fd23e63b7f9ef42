// Signing in with e-mail (or user name) and password, and through the deep
// link that an outside provider's sign-in ends with.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useVelMoraContext } from '../api/VelMoraProvider';
import { completeSignIn } from '../stores/session';
import type { AuthAnswer } from '../stores/auth';
import { listen, type UnlistenFn } from '../native/ipc';
import { CURRENT_USER_KEY } from './UserProvider';
import { deepLinkUrls, readDeepLink } from './provider-sign-in';
import { ROUTES } from '../frame/paths';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

export interface Credentials {
  email: string;
  password: string;
}

// Stores the answer and opens `path` in a freshly loaded window, so that
// every provider starts again from the stored record.
export function useSignIn() {
  const { client } = useVelMoraContext();
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async ({ email, password }: Credentials) =>
      (await client.auth.signIn(email, password)) as AuthAnswer,
    onSuccess: (answer) => completeSignIn(answer, ROUTES.ZONE.SELECTION),
    onSettled: () => queryClient.invalidateQueries({ queryKey: [CURRENT_USER_KEY] }),
  });
}

// Listens for the deep link while the sign-in page shows. A link with an
// app code signs in and reloads; a link with an error message shows it. The
// native side holds a link that started the program until this listener
// exists, so a cold start by deep link reaches it too.
export function useDeepLinkSignIn(): { error: string | null; resetError: () => void } {
  const { client } = useVelMoraContext();
  const queryClient = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const resetError = useCallback(() => setError(null), []);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const handle = async (urls: string[]) => {
      for (const url of urls) {
        const { appCode, errorMessage } = readDeepLink(url);
        if (appCode) {
          try {
            const answer = (await client.auth.getAuthDataFromAppCode(appCode)) as {
              auth: AuthAnswer;
            };
            await queryClient.invalidateQueries({ queryKey: [CURRENT_USER_KEY] });
            // Finishing does not depend on the page still showing: the
            // window reloads anyway.
            await completeSignIn(answer.auth, ROUTES.HOME);
            return;
          } catch (failure) {
            console.error('Could not finish the sign-in from the deep link', failure);
          }
        }
        if (errorMessage && live.current) setError(errorMessage);
      }
    };
    let unlisten: UnlistenFn | null = null;
    let cancelled = false;
    listen<unknown>(DEEP_LINK_EVENT, (event) => void handle(deepLinkUrls(event.payload)))
      .then((stop) => {
        if (cancelled) void stop().catch(() => undefined);
        else unlisten = stop;
      })
      .catch((failure) => console.error(`Failed to subscribe to event: ${DEEP_LINK_EVENT}`, failure));
    return () => {
      live.current = false;
      cancelled = true;
      if (unlisten) void unlisten().catch(() => undefined);
    };
  }, [client, queryClient]);

  return { error, resetError };
}
