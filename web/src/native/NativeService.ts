// Every native command of the page is sent from here: one call of the
// bridge's `invoke` per method, no state, no queue, no retry. Whatever the
// native side answers or rejects with reaches the caller unchanged.

import { invoke } from './ipc';
import { NativeCommand } from './commands';
import type {
  NowPlayingMetadata,
  NowPlayingStatus,
  PlaylistData,
  SentryUserSource,
  SongData,
  SpeakerResponse,
} from './types';
import { log } from './log';

const LOG_PREFIX = 'NativeService: ';

// Members whose value is undefined do not cross to the native side.
function record(fields: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined));
}

function withParams<T>(command: NativeCommand, fields: Record<string, unknown>): Promise<T> {
  return invoke<T>(command, { params: record(fields) });
}

// Whole part of a number; undefined stays undefined.
function floor(value: number | undefined | null): number | undefined {
  return value === undefined || value === null ? undefined : Math.floor(value);
}

export class NativeService {
  static getSpeakers(): Promise<SpeakerResponse[]> {
    return invoke<SpeakerResponse[]>(NativeCommand.GET_SPEAKERS, {});
  }

  static getDefaultSpeaker(): Promise<SpeakerResponse> {
    return invoke<SpeakerResponse>(NativeCommand.GET_DEFAULT_SPEAKER, {});
  }

  static clearZonePlayers(): Promise<void> {
    return invoke<void>(NativeCommand.CLEAR_ZONE_PLAYERS, {});
  }

  static initPlayer(zoneId: string, deviceId: string, channels: number[], isAdvancedMode: boolean): Promise<void> {
    return withParams(NativeCommand.INIT_PLAYER, { zoneId, deviceId, channels, isAdvancedMode });
  }

  static enableChannel(zoneId: string, deviceId: string, channel: number): Promise<void> {
    return withParams(NativeCommand.ENABLE_CHANNEL, { zoneId, deviceId, channel });
  }

  static disableChannel(zoneId: string, deviceId: string, channel: number): Promise<void> {
    return withParams(NativeCommand.DISABLE_CHANNEL, { zoneId, deviceId, channel });
  }

  // `songDuration` in seconds and `positionMs` in ms, both sent as whole numbers.
  static load(
    zoneId: string,
    deviceId: string,
    songId: string,
    songSignedUrl: string | undefined,
    songDuration: number | undefined,
    positionMs: number,
    autoplay: boolean,
  ): Promise<void> {
    return withParams(NativeCommand.LOAD_SONG, {
      zoneId,
      deviceId,
      songId,
      songSignedUrl,
      songDuration: floor(songDuration),
      positionMs: floor(positionMs),
      autoplay,
    });
  }

  static play(zoneId: string, deviceId: string): Promise<void> {
    return withParams(NativeCommand.PLAY_SONG, { zoneId, deviceId });
  }

  static seek(zoneId: string, deviceId: string, positionMs: number): Promise<void> {
    return withParams(NativeCommand.SEEK_TRACK, { zoneId, deviceId, positionMs: floor(positionMs) });
  }

  // Answers the position in ms at which the zone player paused.
  static pause(zoneId: string, deviceId: string): Promise<number> {
    return withParams(NativeCommand.PAUSE_SONG, { zoneId, deviceId });
  }

  static stop(zoneId: string, deviceId: string): Promise<void> {
    return withParams(NativeCommand.STOP_SONG, { zoneId, deviceId });
  }

  static async setChannelVolume(zoneId: string, deviceId: string, channel: number, volume: number): Promise<void> {
    try {
      await withParams(NativeCommand.SET_CHANNEL_VOLUME, { zoneId, channel, deviceId, volume });
    } catch (error) {
      log.error(`${LOG_PREFIX}Failed to set channel volume:`, error);
      throw error;
    }
  }

  static setZoneVolume(zoneId: string, deviceId: string, volume: number): Promise<void> {
    return withParams(NativeCommand.SET_VOLUME, { zoneId, deviceId, volume });
  }

  // The zone player's volume, 1.0 full; 0 when the zone player does not exist.
  static getVolume(zoneId: string, deviceId: string): Promise<number> {
    return withParams(NativeCommand.GET_VOLUME, { zoneId, deviceId });
  }

  static async downloadSongs(songs: SongData[], playlist: PlaylistData): Promise<void> {
    await withParams(NativeCommand.DOWNLOAD_SONGS, { playlist, songs });
  }

  // Rejects with the native failure text.
  static async deleteSongs(songs: { id: string }[], playlist: PlaylistData, isPartialDeletion: boolean): Promise<void> {
    await withParams(NativeCommand.DELETE_SONGS, { playlist, songs, isPartialDeletion });
  }

  static setSentryUser(user: SentryUserSource): Promise<void> {
    return withParams(NativeCommand.SET_SENTRY_USER, { id: user.id, email: user.email, accountId: user.accountId });
  }

  static setNowPlayingMetadata(metadata: NowPlayingMetadata): Promise<void> {
    return withParams(NativeCommand.SET_NOW_PLAYING_METADATA, { metadata: record({ ...metadata }) });
  }

  static setNowPlayingVolume(volume: number): Promise<void> {
    return withParams(NativeCommand.SET_NOW_PLAYING_VOLUME, { volume });
  }

  static setNowPlayingPlaybackStatus(status: NowPlayingStatus): Promise<void> {
    return withParams(NativeCommand.SET_NOW_PLAYING_PLAYBACK_STATUS, { status: record({ ...status }) });
  }
}
