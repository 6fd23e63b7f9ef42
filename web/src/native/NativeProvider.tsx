// The page's context for setting up the native zone players and the offline
// catalogue: speakers and channels per zone, volumes, clearing the native
// zone players, and the page's side of downloads.

import { createContext, useContext, useEffect, type ReactNode } from 'react';
import type { NativeOperations } from './native-operations';
import { useDownloadedPlaylistsStore } from '../stores/downloadedPlaylistsStore';
import { log } from '../native/log';

const NativeContext = createContext<NativeOperations | null>(null);

export function NativeProvider({ operations, children }: { operations: NativeOperations; children: ReactNode }) {
  // The page's mirror of the offline catalogue is read once when it starts.
  useEffect(() => {
    useDownloadedPlaylistsStore
      .getState()
      .loadPlaylistDownload()
      .catch((error: unknown) => log.error('Could not read the downloaded playlists', error));
  }, []);
  return <NativeContext.Provider value={operations}>{children}</NativeContext.Provider>;
}

export function useNativeContext(): NativeOperations {
  const context = useContext(NativeContext);
  if (!context) {
    throw new Error('useNativeContext must be used inside NativeProvider');
  }
  return context;
}
