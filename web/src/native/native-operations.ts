// What the native provider does: connect speakers and output channels to
// zones, set channel and speaker volumes, re-create the native zone players
// after a start, and the page's side of downloads and deletions.

import type { Catalogue } from './catalogue';
import type { SpeakerResponse } from './types';
import {
  type SpeakerData,
  addConnectedSpeaker,
  bulkSetChannelVolume,
  rebuildSpeakers,
  removeConnectedSpeaker,
  setSpeakerVolume,
  updateChannel,
  zoneChannels,
} from './speaker-records';
import type { PlaylistData, SongData } from './types';
import { log } from './log';

// The native service's methods the provider calls.
export interface ProviderNative {
  getSpeakers(): Promise<SpeakerResponse[]>;
  getDefaultSpeaker(): Promise<SpeakerResponse>;
  initPlayer(zoneId: string, deviceId: string, channels: number[], isAdvancedMode: boolean): Promise<unknown>;
  enableChannel(zoneId: string, deviceId: string, channel: number): Promise<unknown>;
  disableChannel(zoneId: string, deviceId: string, channel: number): Promise<unknown>;
  setChannelVolume(zoneId: string, deviceId: string, channel: number, volume: number): Promise<unknown>;
  clearZonePlayers(): Promise<unknown>;
  downloadSongs(songs: SongData[], playlist: PlaylistData): Promise<unknown>;
  deleteSongs(songs: { id: string }[], playlist: PlaylistData, isPartialDeletion: boolean): Promise<unknown>;
}

export interface SpeakerStoreAccess {
  get(): SpeakerData;
  update(partial: Partial<SpeakerData>): void;
}

export interface ProviderEnvironment {
  native: ProviderNative;
  speakers: SpeakerStoreAccess;
  catalogue: Catalogue;
  isAdvancedMode(): boolean;
  // Adds the speaker to the zone's page-side player, when the zone has one.
  connectSpeakerToPlayer(zoneId: string, deviceId: string): Promise<void>;
  // Takes the speaker off the zone's player (through the zone's connection).
  removeSpeakerFromZone(zoneId: string, deviceId: string): void;
  // Reads the offline catalogue's playlists into the page's mirror of it.
  loadDownloadedPlaylists(): Promise<void>;
}

// Refreshes the speaker store from what the native side reports now; a
// failure is logged and leaves the store as it was.
export async function loadSpeakers(
  native: Pick<ProviderNative, 'getSpeakers' | 'getDefaultSpeaker'>,
  speakers: SpeakerStoreAccess,
): Promise<void> {
  try {
    const answered = await native.getSpeakers();
    const nativeDefault = await native.getDefaultSpeaker();
    speakers.update(rebuildSpeakers(speakers.get(), answered, nativeDefault));
  } catch (error) {
    log.error('Failed to load speakers:', error);
  }
}

export class NativeOperations {
  private readonly env: ProviderEnvironment;

  constructor(env: ProviderEnvironment) {
    this.env = env;
  }

  private get data(): SpeakerData {
    return this.env.speakers.get();
  }

  loadSpeakers(): Promise<void> {
    return loadSpeakers(this.env.native, this.env.speakers);
  }

  async initialise(): Promise<void> {
    const advanced = this.env.isAdvancedMode();
    for (const [zoneId, records] of Object.entries(this.data.connectedSpeakers)) {
      for (const { speakerId } of records) {
        if (!this.data.speakers[speakerId]) {
          continue;
        }
        const channels = zoneChannels(this.data, zoneId, speakerId);
        if (channels.length === 0 && advanced) {
          continue;
        }
        this.env.speakers.update({ connectedSpeakers: addConnectedSpeaker(this.data, zoneId, speakerId) });
        await this.env.native.initPlayer(zoneId, speakerId, channels, advanced);
      }
    }
  }

  async connectChannel(
    zoneId: string,
    speaker: SpeakerResponse | undefined,
    channels: number[],
    isAdvancedMode: boolean,
  ): Promise<void> {
    if (!speaker || !zoneId || (channels.length === 0 && isAdvancedMode)) {
      return;
    }
    const deviceId = speaker.device.id;
    const record = (this.data.connectedSpeakers[zoneId] ?? []).find((s) => s.speakerId === deviceId);
    if (!record?.initialised) {
      await this.env.native.initPlayer(zoneId, deviceId, channels, isAdvancedMode);
      this.env.speakers.update({ connectedSpeakers: addConnectedSpeaker(this.data, zoneId, deviceId) });
    }
    if (this.env.isAdvancedMode()) {
      for (const channel of channels) {
        await this.env.native.enableChannel(zoneId, deviceId, channel);
      }
    }
    await this.env.connectSpeakerToPlayer(zoneId, deviceId);
  }

  async disconnectChannel(zoneId: string, deviceId: string, channel: number): Promise<void> {
    if (!zoneId || !this.data.speakers[deviceId]) {
      return;
    }
    const others = (this.data.channels[deviceId] ?? []).filter((c) => c.enabled && c.index !== channel);
    if (others.length === 0) {
      this.env.removeSpeakerFromZone(zoneId, deviceId);
      this.env.speakers.update({ connectedSpeakers: removeConnectedSpeaker(this.data, zoneId, deviceId) });
    }
    await this.env.native.disableChannel(zoneId, deviceId, channel);
  }

  async setChannelVolume(zoneId: string, deviceId: string, channel: number, volume: number): Promise<void> {
    await this.env.native.setChannelVolume(zoneId, deviceId, channel, volume);
    this.env.speakers.update({ channels: updateChannel(this.data, deviceId, channel, { volume }) });
  }

  async setSpeakerVolume(speaker: SpeakerResponse, volume: number): Promise<void> {
    const deviceId = speaker.device.id;
    const records = this.data.channels[deviceId] ?? [];
    for (const record of records) {
      if (record.enabled && record.zoneId !== undefined) {
        await this.env.native.setChannelVolume(record.zoneId, deviceId, record.index, volume);
        this.env.speakers.update({ speakers: setSpeakerVolume(this.data, deviceId, volume) });
      }
    }
    const indexes = records.map((r) => r.index);
    this.env.speakers.update({ channels: bulkSetChannelVolume(this.data, deviceId, indexes, volume) });
  }

  clearZonePlayers(): Promise<unknown> {
    return this.env.native.clearZonePlayers();
  }

  downloadSongs(songs: SongData[], playlist: PlaylistData): Promise<unknown> {
    return this.env.native.downloadSongs(songs, playlist);
  }

  deleteSongs(songs: { id: string }[], playlist: PlaylistData): Promise<unknown> {
    return this.env.native.deleteSongs(songs, playlist, false);
  }

  loadDownloadedPlaylists(): Promise<void> {
    return this.env.loadDownloadedPlaylists();
  }

  getDownloadedSongIds(playlistId: string): Promise<string[]> {
    return this.env.catalogue.getDownloadedSongIds(playlistId);
  }

  getPlaylistDownloadState(playlistId: string) {
    return this.env.catalogue.getPlaylistDownloadState(playlistId);
  }

  // Deletes, as a partial deletion, the downloaded songs the playlist no
  // longer has. Not awaited by its callers.
  async findAndDeleteExceedingPlaylistSongs(currentSongIds: string[], playlist: PlaylistData): Promise<void> {
    try {
      const downloaded = await this.getDownloadedSongIds(playlist.id);
      const exceeding = downloaded.filter((id) => !currentSongIds.includes(id));
      if (exceeding.length > 0) {
        await this.env.native.deleteSongs(
          exceeding.map((id) => ({ id })),
          playlist,
          true,
        );
      }
    } catch (error) {
      log.error('Error deleting exceeding playlist songs', error);
    }
  }
}
