// The page's context for setting up the native zone players and the offline
// catalogue: speakers and channels per zone, volumes, clearing the native
// zone players, and the page's side of downloads.

import { createContext, useContext, useEffect, type ReactNode } from 'react';
import type { NativeOperations } from './native-operations';
import { listen } from './ipc';
import { log } from './log';
import { ShellEvent } from './commands';

// The native side's word that its output devices changed (the sound server
// came up or went, a device was plugged in or out): the speakers are read
// again, so a page that started before the sound server shows them without a
// reload.
export const SPEAKERS_CHANGED_EVENT = ShellEvent.SPEAKERS_CHANGED;

const NativeContext = createContext<NativeOperations | null>(null);

export function NativeProvider({ operations, children }: { operations: NativeOperations; children: ReactNode }) {
  // The page's mirror of the offline catalogue is read once when it starts.
  useEffect(() => {
    operations
      .loadDownloadedPlaylists()
      .catch((error: unknown) => log.error('Could not read the downloaded playlists', error));
  }, [operations]);
  useEffect(() => {
    let alive = true;
    const stop = listen(SPEAKERS_CHANGED_EVENT, () => {
      void operations.loadSpeakers();
    });
    stop
      .then((unlisten) => {
        if (!alive) void unlisten();
      })
      .catch((error: unknown) => log.error(`Failed to subscribe to event: ${SPEAKERS_CHANGED_EVENT}`, error));
    return () => {
      alive = false;
      void stop.then((unlisten) => unlisten()).catch(() => undefined);
    };
  }, [operations]);
  return <NativeContext.Provider value={operations}>{children}</NativeContext.Provider>;
}

export function useNativeContext(): NativeOperations {
  const context = useContext(NativeContext);
  if (!context) {
    throw new Error('useNativeContext must be used inside NativeProvider');
  }
  return context;
}
