// Once per start, inside the program's window: install an update when the
// updater offers one and restart into it. Nothing is shown either way.
import { useEffect, type ReactNode } from 'react';
import { invoke } from '../native/ipc';
import { insideShell } from '../native/os';
import { log } from '../native/log';
import { ShellCommand } from '../native/commands';

interface OfferedUpdate {
  rid: number;
  version: string;
}

let started = false;

export async function checkForUpdate(): Promise<void> {
  try {
    const update = await invoke<OfferedUpdate | null>(ShellCommand.CHECK_UPDATE);
    if (!update) return;
    await invoke<void>(ShellCommand.DOWNLOAD_AND_INSTALL_UPDATE, { rid: update.rid });
    await invoke<void>(ShellCommand.RESTART);
  } catch (error) {
    log.error('The update check failed', error);
  }
}

export function UpdateCheck({ children }: { children: ReactNode }) {
  useEffect(() => {
    if (started || !insideShell()) return;
    started = true;
    void checkForUpdate();
  }, []);
  return <>{children}</>;
}
