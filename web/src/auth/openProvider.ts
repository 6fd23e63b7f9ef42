// Opens an outside provider's sign-in in the system browser.
import { invoke } from '../native/ipc';
import { config } from '../config';
import { osType } from '../native/os';
import { providerSignInUrl, type OAuthFlow } from './provider-sign-in';
import type { OAuthProvider } from '../shared/records';
import { ShellCommand } from '../native/commands';

export interface ProviderRedirect {
  type: OAuthFlow;
  provider: OAuthProvider;
  tracking: { rudderFbc?: string; anonymousId?: string };
}

// The program makes a fresh state for each sign-in it starts and accepts the
// link back only with it.
export async function redirect({ type, provider, tracking }: ProviderRedirect): Promise<void> {
  const state = await invoke<string>(ShellCommand.BEGIN_SIGN_IN);
  const url = providerSignInUrl(config.ENDPOINT, provider, type, {
    target: osType(),
    rudderFbc: tracking.rudderFbc ?? '',
    anonymousId: tracking.anonymousId ?? '',
    state,
  });
  return invoke<void>(ShellCommand.OPEN_URL, { url });
}
