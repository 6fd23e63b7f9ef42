// Stand-ins for the zone sync client's surroundings in Vitest tables: a
// player and mixer that record what they are asked, a storage adapter kept in
// memory, and song, user and playlist services that record song actions.
// Used only by tests.
import {
  ContextType,
  DeviceType,
  QueueItemType,
  RepeatMode,
  ShuffleMode,
  type DeviceState,
  type Playlist,
  type QueueState,
  type Song,
  type ZoneState,
} from '../shared/records';
import { ConnectedZoneClient, type ConnectedZoneClientOptions } from '../zone/connected-zone-client';
import type {
  SongActionRequest,
  TrackedDeviceState,
  ZoneMixer,
  ZonePlayer,
  ZonePlayerListener,
  ZonePlaylistService,
  ZoneSongService,
  ZoneStorageAdapter,
  ZoneUserService,
} from '../zone/zone-client-ports';

export type PlayerCall = [string, ...unknown[]];

export class RecordingPlayer implements ZonePlayer {
  calls: PlayerCall[] = [];
  pausePosition = 0;
  listeners: ZonePlayerListener[] = [];
  load(songId: string, positionMs: number, autoplay: boolean): Promise<void> {
    this.calls.push(['load', songId, positionMs, autoplay]);
    return Promise.resolve();
  }
  play(): Promise<void> {
    this.calls.push(['play']);
    return Promise.resolve();
  }
  pause(): Promise<number> {
    this.calls.push(['pause']);
    return Promise.resolve(this.pausePosition);
  }
  stop(): Promise<void> {
    this.calls.push(['stop']);
    return Promise.resolve();
  }
  seek(positionMs: number): Promise<void> {
    this.calls.push(['seek', positionMs]);
    return Promise.resolve();
  }
  addEventListener(listener: ZonePlayerListener): void {
    if (!this.listeners.includes(listener)) this.listeners.push(listener);
  }
  removeEventListener(listener: ZonePlayerListener): void {
    this.listeners = this.listeners.filter((l) => l !== listener);
  }
  loads(): string[] {
    return this.calls.filter((call) => call[0] === 'load').map((call) => call[1] as string);
  }
}

export class MemoryMixer implements ZoneMixer {
  sets: number[] = [];
  constructor(public volume = 0.5) {}
  setVolume(volume: number): Promise<void> {
    this.sets.push(volume);
    this.volume = volume;
    return Promise.resolve();
  }
  getVolume(): Promise<number> {
    return Promise.resolve(this.volume);
  }
}

export class MemoryStorage implements ZoneStorageAdapter {
  zone: ZoneState | null = null;
  device: DeviceState | null = null;
  queue: QueueState | null = null;
  tracked: TrackedDeviceState[] = [];
  trackedIds: string[] = [];
  writes: Array<[string, unknown]> = [];
  reads: string[] = [];
  async storeZoneState(state: ZoneState | null) {
    this.writes.push(['zone', state]);
    this.zone = state;
  }
  async storeDeviceState(state: DeviceState | null) {
    this.writes.push(['device', state]);
    this.device = state;
  }
  async storeQueueState(state: QueueState | null) {
    this.writes.push(['queue', state]);
    this.queue = state;
  }
  async getZoneState() {
    this.reads.push('zone');
    return this.zone;
  }
  async getDeviceState() {
    this.reads.push('device');
    return this.device;
  }
  async getQueueState() {
    this.reads.push('queue');
    return this.queue;
  }
  async addTrackedDevice(deviceId: string) {
    if (!this.trackedIds.includes(deviceId)) this.trackedIds.push(deviceId);
  }
  async setTrackedDeviceState(state: TrackedDeviceState) {
    this.tracked = [...this.tracked.filter((d) => d.deviceId !== state.deviceId), state];
  }
  async removeDeviceFromTrackedDevices(deviceId: string) {
    this.trackedIds = this.trackedIds.filter((id) => id !== deviceId);
    this.tracked = this.tracked.filter((d) => d.deviceId !== deviceId);
  }
  async getTrackedDevices() {
    return this.tracked;
  }
}

export class RecordingServices implements ZoneSongService, ZoneUserService, ZonePlaylistService {
  actions: SongActionRequest[] = [];
  // When set, song actions never answer: callers must not wait for them.
  hang = false;
  playlists = new Map<string, string[]>();
  favouriteSongIds: string[] = [];
  favouritePlaylistIds: string[] = [];
  createAction(request: SongActionRequest): Promise<unknown> {
    this.actions.push(request);
    return this.hang ? new Promise(() => {}) : Promise.resolve({});
  }
  async getOne(playlistId: string): Promise<Playlist> {
    return playlistOf(playlistId, this.playlists.get(playlistId) ?? []);
  }
  async getFavoriteSongs(): Promise<Song[]> {
    return this.favouriteSongIds.map(songOf);
  }
  async getFavoritePlaylists(): Promise<Playlist[]> {
    return this.favouritePlaylistIds.map((id) => playlistOf(id, this.playlists.get(id) ?? []));
  }
}

export function songOf(id: string): Song {
  return { id, name: id, image: null, durationInSeconds: 60, songArtists: [], createdAt: '' };
}

function playlistOf(id: string, songIds: string[]): Playlist {
  return {
    id,
    name: id,
    description: '',
    image: null,
    bannerImage: null,
    genre: '',
    bpm: '',
    instrumentation: '',
    categoryIds: [],
    createdAt: '',
    song_playlists: songIds.map((songId, position) => ({
      id: `${id}-${position}`,
      playlistId: id,
      songId,
      position,
      song: songOf(songId),
    })),
  };
}

export const songItems = (...ids: string[]) => ids.map((id) => ({ id, type: QueueItemType.SONG }));

export const playlistContext = (id = 'pl-1') => ({ type: ContextType.PLAYLIST, id });

export interface Rig {
  client: ConnectedZoneClient;
  player: RecordingPlayer;
  mixer: MemoryMixer;
  storage: MemoryStorage;
  services: RecordingServices;
}

export function makeRig(options: Partial<ConnectedZoneClientOptions> = {}): Rig {
  const player = new RecordingPlayer();
  const mixer = new MemoryMixer();
  const storage = new MemoryStorage();
  const services = new RecordingServices();
  const client = new ConnectedZoneClient(
    {
      baseUrl: 'http://127.0.0.1:9',
      zoneId: 'zone-1',
      deviceId: 'me',
      deviceName: 'Hall',
      deviceType: DeviceType.NATIVE,
      userId: 'user-1',
      player,
      mixer: () => mixer,
      storageAdapter: storage,
      ...options,
    },
    services,
    services,
    services,
  );
  return { client, player, mixer, storage, services };
}

// Makes the rig's client the zone's active device, playing `ids` from
// `index` with `repeat`, without going through the channel.
export async function playing(rig: Rig, ids: string[], index = 0, repeat: RepeatMode = RepeatMode.QUEUE) {
  rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
  await rig.client.handleInit(
    playlistContext(),
    { version: 1, queue: songItems(...ids) },
    true,
    index,
    repeat,
    ShuffleMode.OFF,
  );
  rig.player.calls = [];
}
