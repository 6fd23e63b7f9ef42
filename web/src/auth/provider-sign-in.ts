// Sign-in through an outside provider: the address opened in the system
// browser, and what the deep link that comes back carries.

import type { OAuthProvider } from '../shared/records';

export type OAuthFlow = 'signin' | 'signup';

export interface ProviderTracking {
  // The operating system's type, as the shell reports it ("linux").
  target: string;
  rudderFbc?: string;
  anonymousId?: string;
}

// The program's state for one sign-in: the link that ends it must bring it
// back, or the program refuses the link.
export interface ProviderState {
  state: string;
}

export function providerSignInUrl(
  apiBase: string,
  provider: OAuthProvider,
  type: OAuthFlow,
  tracking: ProviderTracking & ProviderState,
): string {
  const query = new URLSearchParams();
  query.set('type', type);
  query.set('target', tracking.target);
  query.set('rudder_fbc', tracking.rudderFbc ?? '');
  query.set('rudder_anonymous_id', tracking.anonymousId ?? '');
  query.set('state', tracking.state);
  return `${apiBase.replace(/\/+$/, '')}/v1/auth/oauth2/${provider}?${query.toString()}`;
}

export interface DeepLinkSignIn {
  appCode: string | null;
  errorMessage: string | null;
}

// Reads the two query keys the page acts on; a text that is not a URL
// carries neither.
export function readDeepLink(text: string): DeepLinkSignIn {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { appCode: null, errorMessage: null };
  }
  const appCode = url.searchParams.get('app_code');
  const errorMessage = url.searchParams.get('errorMessage');
  return { appCode: appCode || null, errorMessage: errorMessage || null };
}

// The event's payload is a list of URL texts; anything else carries none.
export function deepLinkUrls(payload: unknown): string[] {
  if (Array.isArray(payload)) return payload.filter((u): u is string => typeof u === 'string');
  return typeof payload === 'string' ? [payload] : [];
}
