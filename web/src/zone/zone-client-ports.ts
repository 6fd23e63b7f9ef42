// What the zone sync client needs of the parts it is given: the zone's
// player and mixer, the zone's storage adapter and three REST services. Each
// is described by the operations the client calls, so the page's own classes
// satisfy these interfaces as they are.
import type { SongActionRequest } from '../api/services';
import { PlayerEventType } from '../native/commands';
import type { DeviceState, Playlist, QueueState, Song, ZoneState } from '../shared/records';

export { PlayerEventType };
export type { SongActionRequest };

// One event of the zone's player. Positions and durations are milliseconds;
// `positionMeasuredAt` is the local clock at the measurement.
export interface ZonePlayerEvent {
  // A `PlayerEventType`; a number the native side adds later is not refused.
  type: number;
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

// A device the zone has heard from, with when it was last heard.
export interface TrackedDeviceState {
  deviceId: string;
  lastCommunicationTime: number;
  [member: string]: unknown;
}

// The zone's storage adapter, holding this client's records.
export interface ZoneStorageAdapter<Z = ZoneState, D = DeviceState, Q = QueueState> {
  storeZoneState(state: Z | null): Promise<void>;
  getZoneState(): Promise<Z | null>;
  storeDeviceState(state: D | null): Promise<void>;
  getDeviceState(): Promise<D | null>;
  storeQueueState(state: Q | null): Promise<void>;
  getQueueState(): Promise<Q | null>;
  addTrackedDevice(deviceId: string): Promise<void>;
  setTrackedDeviceState(state: TrackedDeviceState): Promise<void>;
  removeDeviceFromTrackedDevices(deviceId: string): Promise<void>;
  getTrackedDevices(): Promise<TrackedDeviceState[]>;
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
