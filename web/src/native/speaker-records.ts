// The speaker store's data and the pure changes made to it: which speakers
// and output channels exist, their volumes, and which zone holds each.

import type { ChannelData } from './types';
import type { DeviceInfo, SpeakerResponse } from './types';

export interface ChannelRecord {
  index: number;
  volume: number;
  enabled: boolean;
  zoneId?: string;
}

export interface ConnectedSpeaker {
  speakerId: string;
  initialised: boolean;
}

export interface DefaultSpeaker {
  device: Pick<DeviceInfo, 'id' | 'host_id' | 'device_name' | 'channels'>;
  volume: number;
}

export interface SpeakerData {
  defaultSpeakerId: string;
  defaultSpeaker?: DefaultSpeaker;
  speakers: Record<string, SpeakerResponse>;
  channels: Record<string, ChannelRecord[]>;
  connectedSpeakers: Record<string, ConnectedSpeaker[]>;
}

export function emptySpeakerData(): SpeakerData {
  return { defaultSpeakerId: '', defaultSpeaker: undefined, speakers: {}, channels: {}, connectedSpeakers: {} };
}

// Rebuilds the speaker and channel records from what the native side answers
// now: stored channel records and speaker volumes are kept, a device with
// more channels gets fresh records, devices no longer answered are dropped.
export function rebuildSpeakers(
  stored: SpeakerData,
  answered: SpeakerResponse[],
  nativeDefault: SpeakerResponse,
): Pick<SpeakerData, 'defaultSpeakerId' | 'defaultSpeaker' | 'speakers' | 'channels'> {
  const speakers: Record<string, SpeakerResponse> = {};
  const channels: Record<string, ChannelRecord[]> = {};
  for (const speaker of answered) {
    const id = speaker.device.id;
    const storedChannels = stored.channels[id] ?? [];
    channels[id] = Array.from(
      { length: speaker.device.channels },
      (_, n) => storedChannels[n] ?? { index: n, volume: 1, enabled: false },
    );
    speakers[id] = { device: speaker.device, volume: stored.speakers[id]?.volume ?? speaker.volume };
  }
  const { id, host_id, device_name, channels: count } = nativeDefault.device;
  return {
    defaultSpeakerId: nativeDefault.device.id,
    defaultSpeaker: stored.defaultSpeaker ?? {
      device: { id, host_id, device_name, channels: count },
      volume: nativeDefault.volume,
    },
    speakers,
    channels,
  };
}

// Applies one speaker's channel volumes reported for a zone: the zone's own
// channels and free channels that the report enables are replaced; a channel
// another zone holds is never taken over.
export function mergeChannelVolumes(
  records: ChannelRecord[] | undefined,
  zoneId: string,
  data: ChannelData[],
): ChannelRecord[] | undefined {
  if (!records || records.length === 0 || data.length < records.length) {
    return records;
  }
  return records.map((record) => {
    const entry = data[record.index];
    if (!entry) {
      return record;
    }
    const free = record.zoneId === undefined && !record.enabled;
    if (record.zoneId === zoneId || (free && entry.enabled)) {
      return {
        index: record.index,
        volume: entry.volume,
        enabled: entry.enabled,
        zoneId: entry.enabled ? zoneId : undefined,
      };
    }
    return record;
  });
}

export function addConnectedSpeaker(
  data: SpeakerData,
  zoneId: string,
  speakerId: string,
): SpeakerData['connectedSpeakers'] {
  const list = (data.connectedSpeakers[zoneId] ?? []).filter((s) => s.speakerId !== speakerId);
  return { ...data.connectedSpeakers, [zoneId]: [...list, { speakerId, initialised: true }] };
}

export function removeConnectedSpeaker(
  data: SpeakerData,
  zoneId: string,
  speakerId: string,
): SpeakerData['connectedSpeakers'] {
  const list = (data.connectedSpeakers[zoneId] ?? []).filter((s) => s.speakerId !== speakerId);
  return { ...data.connectedSpeakers, [zoneId]: list };
}

export function resetSpeakers(data: SpeakerData): SpeakerData['connectedSpeakers'] {
  return Object.fromEntries(
    Object.entries(data.connectedSpeakers).map(([zone, list]) => [
      zone,
      list.map((s) => ({ ...s, initialised: false })),
    ]),
  );
}

// One zone's speakers, marked as having no native player.
export function resetZoneSpeakers(data: SpeakerData, zoneId: string): SpeakerData['connectedSpeakers'] {
  const list = data.connectedSpeakers[zoneId];
  if (!list) {
    return data.connectedSpeakers;
  }
  return { ...data.connectedSpeakers, [zoneId]: list.map((s) => ({ ...s, initialised: false })) };
}

export function resetChannels(data: SpeakerData): SpeakerData['channels'] {
  return Object.fromEntries(
    Object.entries(data.channels).map(([device, list]) => [
      device,
      list.map((c) => ({ index: c.index, volume: c.volume, enabled: false })),
    ]),
  );
}

export function updateChannel(
  data: SpeakerData,
  deviceId: string,
  index: number,
  partial: Partial<ChannelRecord>,
): SpeakerData['channels'] {
  const list = data.channels[deviceId];
  if (!list) {
    return data.channels;
  }
  return { ...data.channels, [deviceId]: list.map((c) => (c.index === index ? { ...c, ...partial } : c)) };
}

export function bulkSetChannelVolume(
  data: SpeakerData,
  deviceId: string,
  indexes: number[],
  volume: number,
): SpeakerData['channels'] {
  const list = data.channels[deviceId];
  if (!list) {
    return data.channels;
  }
  return { ...data.channels, [deviceId]: list.map((c) => (indexes.includes(c.index) ? { ...c, volume } : c)) };
}

export function setSpeakerVolume(data: SpeakerData, deviceId: string, volume: number): SpeakerData['speakers'] {
  const speaker = data.speakers[deviceId];
  if (!speaker) {
    return data.speakers;
  }
  return { ...data.speakers, [deviceId]: { ...speaker, volume } };
}

// The channel indexes of a device that are enabled and held by the zone.
export function zoneChannels(data: SpeakerData, zoneId: string, deviceId: string): number[] {
  return (data.channels[deviceId] ?? []).filter((c) => c.enabled && c.zoneId === zoneId).map((c) => c.index);
}

export function anyChannelEnabled(data: SpeakerData): boolean {
  return Object.values(data.channels).some((list) => list.some((c) => c.enabled));
}
