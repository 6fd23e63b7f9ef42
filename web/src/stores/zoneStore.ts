// The selected zone and the account's zone list as last fetched, saved
// together under "zone-store": one value, so neither half overwrites the other.

import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { PlayStatus } from '../native/commands';
import { persistOptions } from './persist';
import { localSettings } from './localSettings';
import type { ZoneSummary } from './records';
import type { Zone } from '../shared/records';
import { whenHydrated } from './hydration';

export interface ZoneStoreState {
  selected: ZoneSummary;
  currentZonePlayingStatus: PlayStatus;
  zones: ZoneSummary[];
  changeZone(zone: ZoneSummary): void;
  clear(): void;
  setState(partial: Partial<Pick<ZoneStoreState, 'selected' | 'currentZonePlayingStatus' | 'zones'>>): void;
  setZones(zones: ZoneSummary[]): void;
}

export const NO_ZONE: ZoneSummary = { id: '', name: '' };

export const useZoneStore = create<ZoneStoreState>()(
  persist(
    (set) => ({
      selected: NO_ZONE,
      currentZonePlayingStatus: PlayStatus.STOPPED,
      zones: [],
      changeZone: (zone) => {
        localSettings.setDefaultZoneId(zone.id);
        set({ selected: zone });
      },
      clear: () => {
        localSettings.removeDefaultZoneId();
        set({ selected: NO_ZONE, currentZonePlayingStatus: PlayStatus.STOPPED });
      },
      setState: (partial) => set(partial),
      setZones: (zones) => set({ zones }),
    }),
    persistOptions('zone-store', ({ selected, currentZonePlayingStatus, zones }: ZoneStoreState) => ({
      selected,
      currentZonePlayingStatus,
      zones,
    })),
  ),
);

// The zone to select once the account's list is known: the one last chosen,
// else the first of the list; none for an empty list.
export function initialZone(zones: ZoneSummary[], defaultZoneId: string | null): ZoneSummary | undefined {
  return zones.find((zone) => zone.id === defaultZoneId) ?? zones[0];
}

// The account's zone list as fetched last (none before the first fetch), once
// the saved store has been read.
export async function lastKnownZones(): Promise<Zone[]> {
  await whenHydrated(useZoneStore);
  return useZoneStore.getState().zones as Zone[];
}
