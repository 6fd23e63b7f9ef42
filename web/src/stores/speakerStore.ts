// The speakers (output devices) the native side reports, one record per
// output channel of each, and which speakers serve which zone. Persisted as
// "speaker-store".

import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { persistOptions } from './persist';
import { NativeService } from '../native/NativeService';
import { loadSpeakers } from '../native/native-operations';
import type { ChannelData } from '../native/types';
import {
  type ChannelRecord,
  type ConnectedSpeaker,
  type SpeakerData,
  addConnectedSpeaker,
  bulkSetChannelVolume,
  emptySpeakerData,
  mergeChannelVolumes,
  removeConnectedSpeaker,
  resetChannels,
  resetSpeakers,
  setSpeakerVolume,
  updateChannel,
} from '../native/speaker-records';
import type { SpeakerResponse } from '../native/types';

export interface SpeakerStoreState extends SpeakerData {
  loadSpeakers(): Promise<void>;
  update(partial: Partial<SpeakerData>): void;
  updateChannel(deviceId: string, index: number, partial: Partial<ChannelRecord>): void;
  setSpeakerVolume(deviceId: string, volume: number): void;
  bulkSetChannelVolume(deviceId: string, indexes: number[], volume: number): void;
  getAllSpeakers(): SpeakerResponse[];
  getAllChannels(): Record<string, ChannelRecord[]>;
  getSpeaker(deviceId: string): SpeakerResponse | undefined;
  getChannels(deviceId: string): ChannelRecord[];
  getConnectedSpeaker(zoneId: string, speakerId: string): ConnectedSpeaker | undefined;
  getConnectedSpeakers(zoneId: string): ConnectedSpeaker[];
  getAllConnectedSpeakers(): Record<string, ConnectedSpeaker[]>;
  addConnectedSpeaker(zoneId: string, speakerId: string): void;
  removeConnectedSpeaker(zoneId: string, speakerId: string): void;
  resetSpeakers(): void;
  resetChannels(): void;
  mergeChannelVolumes(zoneId: string, deviceId: string, channelData: ChannelData[]): void;
}

function data(state: SpeakerStoreState): SpeakerData {
  const { defaultSpeakerId, defaultSpeaker, speakers, channels, connectedSpeakers } = state;
  return { defaultSpeakerId, defaultSpeaker, speakers, channels, connectedSpeakers };
}

export const useSpeakerStore = create<SpeakerStoreState>()(
  persist(
    (set, get) => ({
      ...emptySpeakerData(),
      loadSpeakers: () => loadSpeakers(NativeService, speakerStoreAccess),
      update: (partial) => set(partial),
      updateChannel: (deviceId, index, partial) => set({ channels: updateChannel(get(), deviceId, index, partial) }),
      setSpeakerVolume: (deviceId, volume) => set({ speakers: setSpeakerVolume(get(), deviceId, volume) }),
      bulkSetChannelVolume: (deviceId, indexes, volume) =>
        set({ channels: bulkSetChannelVolume(get(), deviceId, indexes, volume) }),
      getAllSpeakers: () => Object.values(get().speakers),
      getAllChannels: () => get().channels,
      getSpeaker: (deviceId) => get().speakers[deviceId],
      getChannels: (deviceId) => get().channels[deviceId] ?? [],
      getConnectedSpeaker: (zoneId, speakerId) =>
        (get().connectedSpeakers[zoneId] ?? []).find((s) => s.speakerId === speakerId),
      getConnectedSpeakers: (zoneId) => get().connectedSpeakers[zoneId] ?? [],
      getAllConnectedSpeakers: () => get().connectedSpeakers,
      addConnectedSpeaker: (zoneId, speakerId) =>
        set({ connectedSpeakers: addConnectedSpeaker(get(), zoneId, speakerId) }),
      removeConnectedSpeaker: (zoneId, speakerId) =>
        set({ connectedSpeakers: removeConnectedSpeaker(get(), zoneId, speakerId) }),
      resetSpeakers: () => set({ connectedSpeakers: resetSpeakers(get()) }),
      resetChannels: () => set({ channels: resetChannels(get()) }),
      mergeChannelVolumes: (zoneId, deviceId, channelData) => {
        const merged = mergeChannelVolumes(get().channels[deviceId], zoneId, channelData);
        if (merged && merged !== get().channels[deviceId]) {
          set({ channels: { ...get().channels, [deviceId]: merged } });
        }
      },
    }),
    persistOptions('speaker-store', (state: SpeakerStoreState) => data(state)),
  ),
);

// The store as the provider's operations and the mode rule reach it.
export const speakerStoreAccess = {
  get: (): SpeakerData => data(useSpeakerStore.getState()),
  update: (partial: Partial<SpeakerData>): void => useSpeakerStore.getState().update(partial),
};
