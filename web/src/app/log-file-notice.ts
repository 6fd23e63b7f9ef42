// The native program keeps running when it cannot write its log file (its
// lines then go to standard error and crash reports); the page tells the
// venue once, so the missing file is found before it is needed.
import { useEffect } from 'react';
import { toast } from 'sonner';
import { invoke, isNative } from '../native/ipc';
import { texts } from '../texts';
import { log } from '../native/log';
import { ShellCommand } from '../native/commands';

const SHOWN_KEY = 'velmora.logFileProblemShown';

export interface LogFileNoticeDeps {
  // Why no log file is written; null when one is.
  readProblem(): Promise<string | null>;
  show(text: string, reason: string): void;
  // Survives the page's own reloads (sign-in, sign-out) in this window.
  storage: Pick<Storage, 'getItem' | 'setItem'>;
}

export const nativeLogFileNoticeDeps = (): LogFileNoticeDeps => ({
  readProblem: () => invoke<string | null>(ShellCommand.LOG_FILE_PROBLEM),
  show: (text, reason) => {
    toast.warning(text, { id: SHOWN_KEY, description: reason, duration: Infinity });
  },
  storage: window.sessionStorage,
});

// Shows the notice when there is a problem and it was not shown before;
// answers whether it showed it.
export async function showLogFileProblem(deps: LogFileNoticeDeps): Promise<boolean> {
  if (deps.storage.getItem(SHOWN_KEY) !== null) return false;
  const problem = await deps.readProblem();
  if (problem === null || problem === '') return false;
  deps.storage.setItem(SHOWN_KEY, '1');
  deps.show(texts.logFileProblem, problem);
  return true;
}

// Beside the toast area: a toast raised before it is there would be lost.
export function useLogFileNotice(): void {
  useEffect(() => {
    if (!isNative()) return;
    showLogFileProblem(nativeLogFileNoticeDeps()).catch((error: unknown) =>
      log.error('Could not read the log file state', error),
    );
  }, []);
}
