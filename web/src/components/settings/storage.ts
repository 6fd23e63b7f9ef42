// The settings page's own native calls: storage usage, clearing storage and
// the program's version.
import { invoke } from '../../native/ipc';
import { usageAnswer } from '../rules/download-rules';
import { NativeCommand, ShellCommand } from '../../native/commands';

// The usage text, or a rejection when the native side could not count: a
// closed reply queue answers the failure text in place of a size.
export async function readStorageUsage(): Promise<string> {
  const answer = usageAnswer(await invoke(NativeCommand.GET_STORAGE_USAGE, {}));
  if (!answer.ok) throw new Error('storage usage not available');
  return answer.text;
}

export async function clearStorage(): Promise<void> {
  await invoke(NativeCommand.CLEAR_STORAGE, {});
}

export async function readAppVersion(): Promise<string> {
  return String(await invoke(ShellCommand.APP_VERSION, {}));
}

// Waits for `work` at most `ms`; a late answer counts as a failure.
export function within<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${ms} ms`)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}
