import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { invoke } from '../native/ipc';
import { persistOptions } from './persist';
import { whenHydrated } from './hydration';
import { ShellCommand } from '../native/commands';

export interface AppVersionState {
  currentVersion: string | null;
  previousVersion: string | null;
  // Moves the saved version to `previousVersion` and keeps the program's own
  // as `currentVersion`; answers it. No previous version: a first start.
  loadInitialVersions(): Promise<string>;
}

export const useAppVersionStore = create<AppVersionState>()(
  persist(
    (set, get) => ({
      currentVersion: null,
      previousVersion: null,
      async loadInitialVersions() {
        // The saved version must be known before it moves.
        await whenHydrated(useAppVersionStore);
        const version = await invoke<string>(ShellCommand.APP_VERSION);
        set({ previousVersion: get().currentVersion, currentVersion: version });
        return version;
      },
    }),
    persistOptions('app-version-store', ({ currentVersion, previousVersion }: AppVersionState) => ({
      currentVersion,
      previousVersion,
    })),
  ),
);
