// What the zone sync client needs of the parts it is given: the zone's
// player and mixer, the zone's storage adapter and three REST services. Each
// is described by the operations the client calls, so the page's own classes
// satisfy these interfaces as they are.
import type { DeviceState, Playlist, QueueState, Song, SongAction, ZoneState } from '../shared/records';

// The page-side player event types (the zone player's numbering).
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

// One event of the zone's player. Positions and durations are milliseconds;
// `positionMeasuredAt` is the local clock at the measurement.
export interface ZonePlayerEvent {
  type: PlayerEventType | number;
  playRequestId?: number;
  zoneId?: string;
  songId?: string;
  positionMs?: number;
  positionMeasuredAt?: number;
  duration?: number;
  failReason?: string;
  backupSong?: string;
}

export interface ZonePlayerListener {
  onPlayerEvent(event: ZonePlayerEvent): void;
}

// The zone's player. Return values other than `pause`'s are not used; the
// client awaits whatever comes back so that both plain and async players fit.
export interface ZonePlayer {
  load(songId: string, positionMs: number, autoplay: boolean): unknown;
  play(): unknown;
  pause(): Promise<number> | number;
  stop(): unknown;
  seek(positionMs: number): unknown;
  addEventListener(listener: ZonePlayerListener): unknown;
  removeEventListener(listener: ZonePlayerListener): unknown;
}

export interface ZoneMixer {
  setVolume(volume: number): unknown;
  getVolume(): Promise<number> | number;
}

// A device id this installation has used for the zone, with the local time
// at which it was last heard.
export interface TrackedDeviceState {
  deviceId: string;
  lastCommunicationTime: number;
}

export interface ZoneStorageAdapter {
  storeZoneState(state: ZoneState | null): unknown;
  storeDeviceState(state: DeviceState | null): unknown;
  storeQueueState(state: QueueState | null): unknown;
  getZoneState(): Promise<ZoneState | null> | ZoneState | null;
  getDeviceState(): Promise<DeviceState | null> | DeviceState | null;
  getQueueState(): Promise<QueueState | null> | QueueState | null;
  addTrackedDevice(deviceId: string): unknown;
  setTrackedDeviceState(state: TrackedDeviceState): unknown;
  removeDeviceFromTrackedDevices(deviceId: string): unknown;
  getTrackedDevices(): Promise<TrackedDeviceState[]> | TrackedDeviceState[];
}

export interface SongActionRequest {
  songId: string;
  userId: string;
  timestampInSeconds?: number;
  action: SongAction;
  idempotencyKey: string;
}

export interface ZoneUserService {
  getFavoriteSongs(userId: string): Promise<Song[]>;
  getFavoritePlaylists(userId: string): Promise<Playlist[]>;
}

export interface ZonePlaylistService {
  getOne(playlistId: string, withAudio?: boolean): Promise<Playlist>;
}

export interface ZoneSongService {
  createAction(request: SongActionRequest): Promise<unknown>;
}
