// Signing in with e-mail (or user name) and password, and through the deep
// link that an outside provider's sign-in ends with.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useVelMoraContext } from '../api/VelMoraContext';
import { completeSignIn } from '../stores/session';
import { listen, type UnlistenFn } from '../native/ipc';
import { queryKeys } from '../api/queries';
import { deepLinkUrls, readDeepLink } from './provider-sign-in';
import { ROUTES } from '../paths';
import { failureTexts, texts } from '../texts';
import { failureKind } from '../components/failures';
import { log } from '../native/log';
import { ShellEvent } from '../native/commands';

export const DEEP_LINK_EVENT = ShellEvent.DEEP_LINK;
export const DEEP_LINK_REFUSED_EVENT = ShellEvent.DEEP_LINK_REFUSED;

// Wrong details and a service that cannot be reached or fails are told apart.
export function signInFailureText(error: unknown): string {
  const kind = failureKind(error);
  return kind === 'refused' ? texts.signInFailed : failureTexts[kind === 'missing' ? 'failing' : kind];
}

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
    mutationFn: ({ email, password }: Credentials) => client.auth.signIn(email, password),
    onSuccess: (answer) => completeSignIn(answer, ROUTES.ZONE.SELECTION),
    onSettled: () => queryClient.invalidateQueries({ queryKey: queryKeys.users() }),
  });
}

// Listens for the deep link while the sign-in page shows. A link with an
// app code signs in and reloads; a link with an error message shows it. The
// native side hands over only a link that ends a sign-in this window started
// (its state) while this listener exists; any other it refuses, and the
// page says so.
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
            const answer = await client.auth.getAuthDataFromAppCode(appCode);
            await queryClient.invalidateQueries({ queryKey: queryKeys.users() });
            // Finishing does not depend on the page still showing: the
            // window reloads anyway.
            await completeSignIn(answer.auth, ROUTES.HOME);
            return;
          } catch (failure) {
            log.error('Could not finish the sign-in from the deep link', failure);
          }
        }
        if (errorMessage && live.current) setError(errorMessage);
      }
    };
    const stops: UnlistenFn[] = [];
    let cancelled = false;
    const subscribe = (name: string, handler: (payload: unknown) => void) =>
      listen<unknown>(name, (event) => handler(event.payload))
        .then((stop) => {
          if (cancelled) void stop().catch(() => undefined);
          else stops.push(stop);
        })
        .catch((failure) => log.error(`Failed to subscribe to event: ${name}`, failure));
    void subscribe(DEEP_LINK_REFUSED_EVENT, () => {
      if (live.current) setError(texts.signInLinkRefused);
    });
    void subscribe(DEEP_LINK_EVENT, (payload) => void handle(deepLinkUrls(payload)));
    return () => {
      live.current = false;
      cancelled = true;
      for (const stop of stops) void stop().catch(() => undefined);
    };
  }, [client, queryClient]);

  return { error, resetError };
}
