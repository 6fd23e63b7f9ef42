import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { persistOptions } from './persist';

export interface SettingsState {
  advancedMode: boolean;
  setAdvancedMode(flag: boolean): void;
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => ({
      advancedMode: false,
      setAdvancedMode: (advancedMode) => set({ advancedMode }),
    }),
    persistOptions('settings-store', ({ advancedMode }: SettingsState) => ({ advancedMode })),
  ),
);
