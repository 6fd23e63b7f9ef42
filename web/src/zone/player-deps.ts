// Names the zone player shares with the native service and the page stores.
// Kept in one place so the player's modules import them from here.

export { PlayStatus } from '../shared/records';
import type { PlayStatus } from '../shared/records';
import type { Playlist, Song } from '../shared/records';

export const PlayerEventType = {
  PLAY_REQUEST_ID_CHANGED: 1,
  STOPPED: 2,
  LOADING: 3,
  PLAYING: 4,
  PAUSED: 5,
  SEEKED: 6,
  SONG_ENDED: 7,
  LOAD_FAILED: 8,
  TIME_UPDATE: 9,
} as const;
export type PlayerEventType = (typeof PlayerEventType)[keyof typeof PlayerEventType];

export const ZonePlayerEventName = {
  PLAY_REQUEST_ID_CHANGED: 'PLAY_REQUEST_ID_CHANGED',
  STOPPED: 'STOPPED',
  LOADING: 'LOADING',
  PLAYING: 'PLAYING',
  PAUSED: 'PAUSED',
  SEEKED: 'SEEKED',
  SONG_ENDED: 'SONG_ENDED',
  LOAD_FAILED: 'LOAD_FAILED',
  TIME_UPDATE: 'TIME_UPDATE',
  CHANNEL_VOLUMES_CHANGED: 'CHANNEL_VOLUMES_CHANGED',
} as const;
export type ZonePlayerEventName = (typeof ZonePlayerEventName)[keyof typeof ZonePlayerEventName];

export interface ChannelData {
  volume: number;
  enabled: boolean;
}

export interface MultiChannelPlayerEvent {
  playerId: string;
  deviceId: string;
  channelData: ChannelData[] | null;
  songId: string;
  playRequestId: number;
  eventType: string;
  positionMs: number;
  positionMeasuredAt: number;
  playStatus: number | null;
  songDuration: number | null;
}

export interface ZonePlayerEvent {
  zone_id: string;
  device_id: string;
  event: MultiChannelPlayerEvent;
}

// The song and playlist records the player reads.
export type PlayerSong = Song;
export type PlaylistWithSongs = Pick<Playlist, 'id' | 'image' | 'song_playlists'>;

// A zone's playback state as the page keeps it.
export interface PlayerState {
  songId?: string;
  playRequestId?: number;
  positionMs: number;
  positionMeasuredAt: number;
  status: PlayStatus;
  volume: number;
  durationInSeconds: number;
  song?: PlayerSong;
}
