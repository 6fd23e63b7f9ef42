// Test doubles for the native provider: a native side that records calls, an
// in-memory store file and an in-memory speaker store.

import type { KeyValueFile } from '../native/catalogue';
import type { ProviderNative, SpeakerStoreAccess } from '../native/native-operations';
import type { SpeakerResponse } from '../native/types';
import { type SpeakerData, emptySpeakerData } from '../native/speaker-records';
import type { PlaylistData, SongData } from '../zone/native-zone-player';

export function speaker(id: string, channels: number, volume = 1, name = id): SpeakerResponse {
  return {
    device: { id, host_id: 'PulseAudio', rodio_device_index: 0, rodio_device_name: name, device_name: name, channels },
    volume,
  };
}

export class FakeProviderNative implements ProviderNative {
  calls: [string, ...unknown[]][] = [];
  speakers: SpeakerResponse[] = [];
  defaultSpeaker: SpeakerResponse = speaker('default-velmora-output-device', 2, 1, 'Default Speaker');
  failing = new Map<string, unknown>();

  private record(cmd: string, ...args: unknown[]): Promise<void> {
    this.calls.push([cmd, ...args]);
    return this.failing.has(cmd) ? Promise.reject(this.failing.get(cmd)) : Promise.resolve();
  }

  async getSpeakers() {
    await this.record('get_speakers');
    return this.speakers;
  }
  async getDefaultSpeaker() {
    await this.record('get_default_speaker');
    return this.defaultSpeaker;
  }
  initPlayer(zoneId: string, deviceId: string, channels: number[], isAdvancedMode: boolean) {
    return this.record('init_player', zoneId, deviceId, channels, isAdvancedMode);
  }
  enableChannel(zoneId: string, deviceId: string, channel: number) {
    return this.record('enable_channel', zoneId, deviceId, channel);
  }
  disableChannel(zoneId: string, deviceId: string, channel: number) {
    return this.record('disable_channel', zoneId, deviceId, channel);
  }
  setChannelVolume(zoneId: string, deviceId: string, channel: number, volume: number) {
    return this.record('set_channel_volume', zoneId, deviceId, channel, volume);
  }
  clearZonePlayers() {
    return this.record('clear_zone_players');
  }
  downloadSongs(songs: SongData[], playlist: PlaylistData) {
    return this.record('download_songs', songs, playlist);
  }
  deleteSongs(songs: { id: string }[], playlist: PlaylistData, isPartialDeletion: boolean) {
    return this.record('delete_songs', songs, playlist, isPartialDeletion);
  }
}

// A store file whose values other writers (the native side) may change
// between the page's calls.
export class MemoryFile implements KeyValueFile {
  values: Record<string, unknown> = {};
  saves = 0;
  // Runs after every read, before the reader continues: lets a test act as
  // the native side writing in between.
  afterRead: (() => void) | undefined;

  async get<T>(key: string): Promise<T | undefined> {
    const value = structuredClone(this.values[key]) as T | undefined;
    this.afterRead?.();
    return value;
  }
  async set(key: string, value: unknown): Promise<void> {
    this.values[key] = structuredClone(value);
  }
  async save(): Promise<void> {
    this.saves += 1;
  }
}

export class MemorySpeakerStore implements SpeakerStoreAccess {
  data: SpeakerData = emptySpeakerData();
  get(): SpeakerData {
    return this.data;
  }
  update(partial: Partial<SpeakerData>): void {
    this.data = { ...this.data, ...partial };
  }
}
