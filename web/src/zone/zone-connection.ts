// One zone as the screens see it: the zone's synchronisation client, its
// player and the page stores joined together. Every playback, queue and
// device action of the screens goes through here.
import debounce from 'lodash.debounce';
import {
  ContextType,
  FAVOURITES_CONTEXT_ID,
  QueueItemType,
  type DeviceState,
  type Playlist,
  type QueueItem,
  type QueueState,
  type RepeatMode,
  type ShuffleMode,
  type Song,
  type ZoneContext,
  type ZoneState,
} from '../shared/records';
import { OSMediaControlEvent, type OSMediaControlPayload } from '../native/commands';
import { subscribeEach, unsubscribeEach, type Subscription } from '../native/events';
import { mediaControlHandlers, type MediaControlPlayer } from './media-controls';
import { log } from '../native/log';

export const QUEUE_DEBOUNCE_MS = 1_000;
export const VOLUME_DEBOUNCE_MS = 500;

// What a connection asks of the zone's synchronisation client.
export interface ZoneSyncClient {
  deviceState: DeviceState;
  zoneState: ZoneState;
  connect(args: { accessToken: string; onConnect?: () => void; onDisconnect?: () => void }): Promise<void>;
  disconnect(): Promise<void>;
  play(): Promise<void>;
  pause(): Promise<void>;
  next(): Promise<void>;
  previous(): Promise<void>;
  seek(positionMs: number): Promise<void>;
  setVolume(volume: number): Promise<void>;
  repeat(mode: RepeatMode): Promise<void>;
  shuffle(mode: ShuffleMode): Promise<void>;
  updateQueue(queue: QueueItem[], playingIndex?: number): Promise<void>;
  init(
    context: ZoneContext,
    queueState: QueueState,
    autoplay: boolean,
    playingQueueIndex: number,
    repeat: RepeatMode,
    shuffle: ShuffleMode,
  ): Promise<void>;
  activate(deviceId: string): Promise<void>;
  deactivate(): Promise<void>;
  setDeviceName(name: string): void;
  setActivateOnConnect(flag: boolean): void;
  setActivateOnPlay(flag: boolean): void;
  setIsOnline(flag: boolean): void;
  refreshDevices(): void;
  setZoneStateCallback(callback: (state: ZoneState) => void): void;
  setDeviceStateCallback(callback: (state: DeviceState) => void): void;
  setQueueStateCallback(callback: (state: QueueState) => void): void;
  setDevicesCallback(callback: (devices: DeviceState[]) => void): void;
  isChannelUp?(): boolean;
}

// What a connection asks of the zone's player.
export interface ZoneConnectionPlayer extends MediaControlPlayer {
  mixer: { setVolume(volume: number): unknown; getVolume(): unknown };
  seek(positionMs: number): unknown;
  getState(): { status: number; songId?: string };
  setState(partial: { positionMs?: number; songId?: string; volume?: number }): void;
  setBackupSong(songId: string): Promise<unknown>;
  connectNewSpeaker(deviceId: string): unknown;
  removeSpeaker(deviceId: string): unknown;
  clearSpeakers(): unknown;
  clearListeners(): unknown;
}

export interface QueueData {
  queueState: QueueState;
  shuffle: ShuffleMode;
  repeat: RepeatMode;
  playingQueueIndex: number;
  context?: ZoneContext;
  playlist?: Playlist;
}

// The page stores a connection writes to, by operation.
export interface ZoneConnectionStores {
  getQueueData(zoneId: string): QueueData | undefined;
  createQueueData(zoneId: string): void;
  setQueue(zoneId: string, queueState: QueueState): void;
  setQueueData(zoneId: string, partial: Partial<QueueData>): void;
  setHomeDevice(zoneId: string, partial: Partial<DeviceState>): void;
  setSelectedDevice(zoneId: string, device: DeviceState): void;
  setDevices(zoneId: string, devices: DeviceState[]): void;
  setCurrentZonePlayingStatus(status: number): void;
}

export interface ZoneConnectionDeps {
  stores: ZoneConnectionStores;
  now?: () => number;
}

export class ZoneConnection {
  private connected = false;
  private mediaSubscriptions: Subscription[] | null = null;
  private readonly mediaHandlers;
  private readonly debouncedUpdateQueue;
  private readonly debouncedSetVolume;
  private readonly now: () => number;

  readonly player;
  readonly queue;
  readonly device;

  constructor(
    readonly zoneId: string,
    private readonly client: ZoneSyncClient,
    private readonly zonePlayer: ZoneConnectionPlayer,
    private readonly accessToken: string,
    readonly storageAdapter: unknown,
    private readonly deps: ZoneConnectionDeps,
  ) {
    this.now = deps.now ?? Date.now;
    const { stores } = deps;
    client.setQueueStateCallback((queueState) => {
      stores.setQueue(zoneId, queueState);
      const first = queueState.queue[0];
      if (first) {
        zonePlayer.setBackupSong(first.id).catch((error) => log.error('Could not set the backup song', error));
      }
    });
    client.setDeviceStateCallback((deviceState) => stores.setSelectedDevice(zoneId, deviceState));
    client.setZoneStateCallback((zoneState) => {
      stores.setQueueData(zoneId, {
        repeat: zoneState.repeat,
        shuffle: zoneState.shuffle,
        playingQueueIndex: zoneState.playingQueueIndex,
        context: zoneState.context,
      });
      stores.setCurrentZonePlayingStatus(zoneState.playStatus);
      // A record never committed (version 0) holds no volume of the zone's.
      if (zoneState.version > 0) zonePlayer.setState({ volume: zoneState.volume });
    });
    client.setDevicesCallback((devices) => stores.setDevices(zoneId, devices));
    stores.setHomeDevice(zoneId, client.deviceState);
    stores.setSelectedDevice(zoneId, client.deviceState);

    // Rapid edits reach the channel as their last value only.
    this.debouncedUpdateQueue = debounce(
      (queue: QueueItem[], index: number) =>
        client.updateQueue(queue, index).catch((e) => log.error('Could not update the queue', e)),
      QUEUE_DEBOUNCE_MS,
    );
    this.debouncedSetVolume = debounce(
      (volume: number) => client.setVolume(volume).catch((e) => log.error('Could not set the volume', e)),
      VOLUME_DEBOUNCE_MS,
    );
    this.mediaHandlers = mediaControlHandlers(client, zonePlayer);

    this.player = {
      play: () => client.play(),
      pause: () => client.pause(),
      seek: (positionMs: number) => {
        zonePlayer.setState({ positionMs });
        return client.seek(positionMs);
      },
      setVolume: (volume: number) => {
        zonePlayer.mixer.setVolume(volume);
        void this.debouncedSetVolume(volume);
      },
      stop: () => zonePlayer.stop(),
    };

    this.queue = {
      raw: client,
      next: () => client.next(),
      prev: () => client.previous(),
      repeat: (mode: RepeatMode) => client.repeat(mode),
      shuffle: (mode: ShuffleMode) => client.shuffle(mode),
      updateQueue: (queue: QueueItem[], playingIndex: number) => this.updateQueue(queue, playingIndex),
      initSong: (args: { index: number }) => this.initSong(args.index),
      initPlaylist: (args: { playlist: Playlist; playingQueueIndex?: number }) =>
        this.initPlaylist(args.playlist, args.playingQueueIndex ?? 0),
      initFavoriteSongs: (args: { songs: Song[]; playingQueueIndex?: number }) =>
        this.initFavoriteSongs(args.songs, args.playingQueueIndex ?? 0),
      addSongToQueue: (song: Pick<Song, 'id'>) => this.addSongToQueue(song),
      removeSongFromQueue: (index: number) => this.removeSongFromQueue(index),
    };

    this.device = {
      active: async (deviceId: string) => {
        try {
          await client.activate(deviceId);
        } catch (error) {
          log.error('Error activating device', error);
        }
      },
      setDeviceName: (name: string) => {
        stores.setHomeDevice(zoneId, { name });
        client.setDeviceName(name);
      },
    };
  }

  get isConnected(): boolean {
    return this.connected;
  }

  // The zone's channel is up now (not only opened and not yet closed).
  get isChannelUp(): boolean {
    return this.connected && (this.client.isChannelUp?.() ?? true);
  }

  async connect(): Promise<void> {
    try {
      await this.client.connect({
        accessToken: this.accessToken,
        onConnect: () => {
          this.connected = true;
        },
        onDisconnect: () => {
          this.connected = false;
        },
      });
    } finally {
      this.deps.stores.setHomeDevice(this.zoneId, this.client.deviceState);
    }
    if (this.mediaSubscriptions === null) {
      this.mediaSubscriptions = [];
      this.mediaSubscriptions = await subscribeEach<OSMediaControlPayload | null>(
        Object.values(OSMediaControlEvent),
        (name) => (event) => {
          Promise.resolve(this.mediaHandlers[name as OSMediaControlEvent](event.payload)).catch((error) =>
            log.error(`Media control ${name} failed`, error),
          );
        },
        'Failed to subscribe to OSMediaControlEvent: ',
      );
    }
  }

  // The client says goodbye at once, before anything here is awaited: a
  // sign-out reloads the window right after it asks every zone to go.
  async disconnect(): Promise<void> {
    const leaving = this.client.disconnect();
    const subscriptions = this.mediaSubscriptions ?? [];
    this.mediaSubscriptions = null;
    await unsubscribeEach(subscriptions, (_name, error) =>
      log.error('Error unsubscribing from OSMediaControlEventListeners', error),
    );
    return leaving;
  }

  connectNewSpeaker = (deviceId: string) => this.zonePlayer.connectNewSpeaker(deviceId);
  removeSpeaker = (deviceId: string) => this.zonePlayer.removeSpeaker(deviceId);
  clearPlayerSpeakers = () => this.zonePlayer.clearSpeakers();
  clearPlayerListeners = () => this.zonePlayer.clearListeners();
  setActivateOnConnect = (flag: boolean) => this.client.setActivateOnConnect(flag);
  setActivateOnPlay = (flag: boolean) => this.client.setActivateOnPlay(flag);
  deactivate = () => this.client.deactivate();
  setIsOnline = (flag: boolean) => this.client.setIsOnline(flag);
  refreshDevices = () => this.client.refreshDevices();

  private queueData(): QueueData | undefined {
    return this.deps.stores.getQueueData(this.zoneId);
  }

  private ensureQueueData(): QueueData {
    this.deps.stores.createQueueData(this.zoneId);
    return this.queueData()!;
  }

  // Only while connected: queue edits while disconnected are dropped.
  private updateQueue(queue: QueueItem[], playingIndex: number): void {
    if (!this.connected) return;
    this.deps.stores.setQueue(this.zoneId, { queue, version: this.now() });
    this.deps.stores.setQueueData(this.zoneId, { playingQueueIndex: playingIndex });
    void this.debouncedUpdateQueue(queue, playingIndex);
  }

  private async initSong(index: number): Promise<void> {
    const data = this.ensureQueueData();
    const item = data.queueState.queue[index];
    if (!item || !data.context) return;
    await this.client.init(
      data.context,
      { queue: data.queueState.queue, version: this.now() },
      true,
      index,
      data.repeat,
      data.shuffle,
    );
    this.zonePlayer.setState({ songId: item.id });
  }

  private initPlaylist(playlist: Playlist, index: number): Promise<void> {
    this.deps.stores.setQueueData(this.zoneId, { playlist });
    const songs = playlist.song_playlists.map((entry) => entry.song);
    return this.initQueue({ type: ContextType.PLAYLIST, id: playlist.id }, songs, index);
  }

  private initFavoriteSongs(songs: Pick<Song, 'id'>[], index: number): Promise<void> {
    this.deps.stores.setQueueData(this.zoneId, { playlist: undefined });
    return this.initQueue({ type: ContextType.FAVOURITES, id: FAVOURITES_CONTEXT_ID }, songs, index);
  }

  // A new queue of songs played from `index` at once, in the zone's modes.
  private async initQueue(context: ZoneContext, songs: Pick<Song, 'id'>[], index: number): Promise<void> {
    const data = this.ensureQueueData();
    await this.client.init(
      context,
      { version: this.now(), queue: songs.map((song) => ({ id: song.id, type: QueueItemType.SONG })) },
      true,
      index,
      data.repeat,
      data.shuffle,
    );
    this.zonePlayer.setState({ songId: songs[index]?.id });
  }

  private async addSongToQueue(song: Pick<Song, 'id'>): Promise<void> {
    const data = this.ensureQueueData();
    const queue = data.queueState.queue;
    if (queue.some((item) => item.id === song.id)) return;
    await this.client.updateQueue([...queue, { id: song.id, type: QueueItemType.SONG }], data.playingQueueIndex);
  }

  private async removeSongFromQueue(index: number): Promise<void> {
    const data = this.queueData();
    if (!data) return;
    const queue = data.queueState.queue.filter((_item, i) => i !== index);
    const playing = index < data.playingQueueIndex ? Math.max(0, data.playingQueueIndex - 1) : data.playingQueueIndex;
    await this.client.updateQueue(queue, playing);
  }
}
