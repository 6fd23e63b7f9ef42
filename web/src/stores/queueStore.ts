// Each zone's queue as the page shows it, with its modes and context.

import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { persistOptions } from './persist';
import { zoneUpdater } from './perZone';
import { RepeatMode, ShuffleMode, type QueueState } from '../shared/records';
import type { QueueData } from '../zone/zone-connection';

// A zone's queue as the zone connection keeps it.
export type ZoneQueueData = QueueData;

export interface QueueStoreState {
  states: Record<string, ZoneQueueData>;
  getQueueState(zoneId: string): QueueState | undefined;
  getQueueData(zoneId: string): ZoneQueueData | undefined;
  createQueueData(zoneId: string): void;
  setQueue(zoneId: string, queueState: QueueState): void;
  setQueueData(zoneId: string, partial: Partial<ZoneQueueData>): void;
}

export function newZoneQueueData(): ZoneQueueData {
  return {
    queueState: { version: 0, queue: [] },
    shuffle: ShuffleMode.OFF,
    repeat: RepeatMode.QUEUE,
    playingQueueIndex: 0,
  };
}

export const useQueueStore = create<QueueStoreState>()(
  persist(
    (set, get) => {
      const update = zoneUpdater(set, newZoneQueueData);
      return {
        states: {},
        getQueueState: (zoneId) => get().states[zoneId]?.queueState,
        getQueueData: (zoneId) => get().states[zoneId],
        createQueueData: (zoneId) => {
          if (!get().states[zoneId]) update(zoneId, (data) => data);
        },
        setQueue: (zoneId, queueState) => update(zoneId, (data) => ({ ...data, queueState })),
        setQueueData: (zoneId, partial) => update(zoneId, (data) => ({ ...data, ...partial })),
      };
    },
    persistOptions('queue-store', ({ states }: QueueStoreState) => ({ states })),
  ),
);
