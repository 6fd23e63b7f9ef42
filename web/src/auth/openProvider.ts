// Opens an outside provider's sign-in in the system browser.
import { invoke } from '../native/ipc';
import { config } from '../config';
import { osType } from '../frame/os';
import { providerSignInUrl, type OAuthFlow, type OAuthProvider } from './provider-sign-in';

export interface ProviderRedirect {
  type: OAuthFlow;
  provider: OAuthProvider;
  tracking: { rudderFbc?: string; anonymousId?: string };
}

export function redirect({ type, provider, tracking }: ProviderRedirect): Promise<void> {
  const url = providerSignInUrl(config.ENDPOINT, provider, type, {
    target: osType(),
    rudderFbc: tracking.rudderFbc ?? '',
    anonymousId: tracking.anonymousId ?? '',
  });
  return invoke<void>('plugin:opener|open_url', { url });
}
