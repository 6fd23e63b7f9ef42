// The settings page's own native calls: storage usage, clearing storage and
// the program's version.
import { invoke } from '../../native/ipc';
import { usageAnswer } from '../rules/download-rules';
import { ShellCommand } from '../../native/commands';

export const GET_STORAGE_USAGE = 'get_storage_usage';
export const CLEAR_STORAGE = 'clear_storage';
export const APP_VERSION = ShellCommand.APP_VERSION;

// The usage text, or a rejection when the native side could not count: a
// closed reply queue answers the failure text in place of a size.
export async function readStorageUsage(): Promise<string> {
  const answer = usageAnswer(await invoke(GET_STORAGE_USAGE, {}));
  if (!answer.ok) throw new Error('storage usage not available');
  return answer.text;
}

export async function clearStorage(): Promise<void> {
  await invoke(CLEAR_STORAGE, {});
}

export async function readAppVersion(): Promise<string> {
  return String(await invoke(APP_VERSION, {}));
}

// Waits for `work` at most `ms`; a late answer counts as a failure.
export function within<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${ms} ms`)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}
