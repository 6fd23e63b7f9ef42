// How commands, other devices' messages and player events change a zone's
// three shared records on this device: the records with their callbacks and
// delayed stores, restoring them at connect, the command and message queues
// that run one change at a time, and the handlers that apply each change.
// The connection and the command operations build on it
// (connected-zone-client.ts).
import { v4 as uuidv4 } from 'uuid';
import {
  ContextType,
  DeviceType,
  MessageType,
  PlayStatus,
  QueueItemType,
  RepeatMode,
  ShuffleMode,
  SongAction,
  type DeviceState,
  type QueueItem,
  type QueueState,
  type SyncDevicesMessage,
  type SyncMessage,
  type ZoneContext,
  type ZoneMessage,
  type ZoneMessageBase,
  type ZoneState,
  initialZoneState,
} from '../shared/records';
import { Mutex } from './mutex';
import type {
  ZoneMixer,
  ZonePlayer,
  ZonePlayerEvent,
  ZonePlaylistService,
  ZoneSongService,
  ZoneStorageAdapter,
  ZoneUserService,
} from './zone-client-ports';
import { PlayerEventHandler, postSongAction } from './zone-player-events';
import {
  chooseNext,
  choosePrevious,
  clampIndex,
  contextFirst,
  currentPositionMs,
  insertItem,
  keepInPlace,
  removeItem,
  renameOnClash,
  sameItem,
  shuffled,
} from './zone-rules';
import { log } from '../native/log';

export const DEFAULT_STORAGE_ADAPTER_DEBOUNCE_TIMEOUT_MS = 5_000;
export const DEFAULT_NOTIFY_INTERVAL_MS = 30_000;
export const DEFAULT_TRACK_DEVICE_STATE_INTERVAL_MS = 1_000;
// An acknowledged send that has no answer after this long fails.
export const DEFAULT_ACK_TIMEOUT_MS = 10_000;
export const VOLUME_TOO_HIGH = "Volume can't be greater than 1";

export interface ConnectedZoneClientOptions {
  isOnline?: boolean;
  baseUrl: string;
  zoneId: string;
  deviceId: string;
  deviceName?: string;
  deviceType: DeviceType;
  userId: string;
  player: ZonePlayer;
  mixer: () => ZoneMixer;
  storageAdapter: ZoneStorageAdapter;
  storageAdapterDebounceTimeout?: number;
  notifyInterval?: number;
  trackedDeviceInterval?: number;
  protocolVersion?: string;
  activateOnPlay?: boolean;
  activateOnConnect?: boolean;
  // The access token in force now; read at every (re)connection so that a
  // token refreshed since `connect` is the one presented.
  getAccessToken?: () => string | null | undefined;
  // Renews the access token after the server refused it as expired; the
  // connection is then asked again at once with the new one.
  renewAccessToken?: () => Promise<unknown>;
  ackTimeout?: number;
  // How long a command given before the client is up waits for it.
  startWait?: number;
  // The local clock in ms since the epoch, and the random source of shuffle
  // and device names.
  clock?: () => number;
  random?: () => number;
}

export interface ConnectArgs {
  accessToken: string;
  onConnect?: () => void;
  onDisconnect?: () => void;
}

export const CommandType = {
  ACTIVATE: 1,
  INIT: 2,
  PLAY: 3,
  PAUSE: 4,
  PREVIOUS: 5,
  NEXT: 6,
  SET_VOLUME: 9,
  REPEAT: 10,
  SHUFFLE: 11,
  SEEK: 12,
  UPDATE_QUEUE: 13,
} as const;
export type CommandType = (typeof CommandType)[keyof typeof CommandType];

export type ZoneCommand =
  | {
      type: typeof CommandType.INIT;
      context: ZoneContext;
      queue: QueueState;
      autoplay: boolean;
      playingQueueIndex: number;
      repeat: RepeatMode;
      shuffle: ShuffleMode;
    }
  | { type: typeof CommandType.PLAY | typeof CommandType.PAUSE | typeof CommandType.PREVIOUS | typeof CommandType.NEXT }
  | { type: typeof CommandType.SET_VOLUME; volume: number }
  | { type: typeof CommandType.REPEAT; repeat: RepeatMode }
  | { type: typeof CommandType.SHUFFLE; shuffle: ShuffleMode }
  | { type: typeof CommandType.SEEK; positionMs: number }
  | { type: typeof CommandType.UPDATE_QUEUE; queue: QueueItem[]; newPlayingQueueIndex?: number }
  | { type: typeof CommandType.ACTIVATE };

type Callback<T> = ((value: T) => void) | undefined;
type RecordName = 'Zone' | 'Device' | 'Queue';

const INACTIVE_ACCEPTS: ReadonlySet<string> = new Set([
  MessageType.ACTIVATE,
  MessageType.SYNC,
  MessageType.SYNC_DEVICES,
]);

export function deepCopy<T>(value: T): T {
  return typeof structuredClone === 'function' ? structuredClone(value) : (JSON.parse(JSON.stringify(value)) as T);
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export abstract class ZoneHandling {
  isOnline: boolean;
  devices: DeviceState[] = [];
  zoneState: ZoneState;
  deviceState: DeviceState;
  queueState: QueueState;
  playRequestId = 0;
  readonly clientNamespace = uuidv4();
  sentPlaylistPlayedEvent = '';

  readonly stateMutex = new Mutex();
  private readonly commandQueueMutex = new Mutex();
  private readonly remoteMessageQueueMutex = new Mutex();
  private readonly commandQueue: ZoneCommand[] = [];
  private readonly remoteMessageQueue: ZoneMessage[] = [];
  isProcessingCommandQueue = false;
  isProcessingRemoteMessageQueue = false;
  private readonly pendingStore: Record<RecordName, boolean> = { Zone: false, Device: false, Queue: false };
  private readonly playerEvents: PlayerEventHandler;

  private zoneStateCallback: Callback<ZoneState>;
  private deviceStateCallback: Callback<DeviceState>;
  private queueStateCallback: Callback<QueueState>;
  private devicesCallback: Callback<DeviceState[]>;

  protected activateOnPlay: boolean;
  protected activateOnConnect: boolean;
  readonly clock: () => number;
  protected readonly random: () => number;
  private readonly debounceMs: number;

  constructor(
    readonly options: ConnectedZoneClientOptions,
    private readonly userService: ZoneUserService,
    private readonly playlistService: ZonePlaylistService,
    readonly songService: ZoneSongService,
  ) {
    this.clock = options.clock ?? Date.now;
    this.random = options.random ?? Math.random;
    this.isOnline = options.isOnline ?? true;
    this.activateOnPlay = options.activateOnPlay ?? true;
    this.activateOnConnect = options.activateOnConnect ?? false;
    this.debounceMs = options.storageAdapterDebounceTimeout ?? DEFAULT_STORAGE_ADAPTER_DEBOUNCE_TIMEOUT_MS;
    this.zoneState = initialZoneState();
    this.deviceState = {
      version: 0,
      deviceId: options.deviceId,
      name: options.deviceName ?? `Player ${Math.floor(this.random() * 1000)}`,
      isActive: false,
      type: options.deviceType,
    };
    this.queueState = { version: 0, queue: [] };
    this.playerEvents = new PlayerEventHandler(this);
  }

  // What the connection gives: the server time offset, the messages, and
  // the operations that go through the channel.
  abstract get serverTimeDelta(): number;
  abstract baseMessage<T extends ZoneMessageBase['type']>(type: T, recipient?: string[]): ZoneMessageBase<T>;
  abstract emit(message: ZoneMessage): void;
  abstract notify(): void;
  abstract activate(deviceId: string): Promise<void>;
  abstract setDeviceName(name: string): void;
  abstract pause(): Promise<void>;

  // Server time: every version, stateUpdateId and measuring time uses it.
  now(): number {
    return this.clock() + this.serverTimeDelta;
  }

  get zoneId(): string {
    return this.options.zoneId;
  }

  get isActive(): boolean {
    return this.deviceState.isActive;
  }

  // ---- Callbacks and records ---------------------------------------------

  setZoneStateCallback(callback: (state: ZoneState) => void): void {
    this.zoneStateCallback = callback;
  }
  setDeviceStateCallback(callback: (state: DeviceState) => void): void {
    this.deviceStateCallback = callback;
  }
  setQueueStateCallback(callback: (state: QueueState) => void): void {
    this.queueStateCallback = callback;
  }
  setDevicesCallback(callback: (devices: DeviceState[]) => void): void {
    this.devicesCallback = callback;
  }

  // A new version of the zone record (committed here or received) is written
  // to storage at once, not with the burst: a program closed within the
  // debounce would start next time from the version before it, and its first
  // commit (a restored song's PLAYING) would carry that older record to the
  // service under a newer version. Position updates wait for the burst.
  updateZoneState(state: ZoneState): void {
    const newVersion = state.version !== this.zoneState.version;
    this.zoneState = state;
    this.zoneStateCallback?.(deepCopy(state));
    if (newVersion) void this.storeRecord('Zone', false);
    else this.scheduleStore('Zone');
  }
  updateDeviceState(state: DeviceState): void {
    this.deviceState = state;
    this.deviceStateCallback?.(deepCopy(state));
    this.scheduleStore('Device');
  }
  updateQueueState(state: QueueState): void {
    this.queueState = state;
    this.queueStateCallback?.(deepCopy(state));
    this.scheduleStore('Queue');
  }

  // A committed change carries a new version, above the last one even within
  // one millisecond: the service keeps a record only when its version is
  // newer, so two changes in the same millisecond (a load's status, then the
  // player's PLAYING) would leave the service and the other devices with the
  // first.
  commitZoneState(change: Partial<ZoneState> = {}): void {
    this.updateZoneState({ ...this.zoneState, ...change, version: Math.max(this.now(), this.zoneState.version + 1) });
  }

  // Position updates alone keep the version.
  setPosition(positionMs: number, measuredAt: number = this.now()): void {
    this.updateZoneState({ ...this.zoneState, positionMs, positionMeasuredAt: measuredAt });
  }

  protected setDevices(devices: DeviceState[]): void {
    this.devices = devices;
    this.devicesCallback?.(deepCopy(devices));
  }

  // One store per record per burst: the first change starts the timer, and
  // the record is written as it stands when the timer fires. `burst` false:
  // a write at once, beside any burst's.
  private scheduleStore(name: RecordName): void {
    if (this.pendingStore[name]) return;
    this.pendingStore[name] = true;
    setTimeout(() => void this.storeRecord(name), this.debounceMs);
  }

  private async storeRecord(name: RecordName, burst = true): Promise<void> {
    const adapter = this.options.storageAdapter;
    const record = name === 'Zone' ? this.zoneState : name === 'Device' ? this.deviceState : this.queueState;
    try {
      if (name === 'Zone') await adapter.storeZoneState(this.zoneState);
      else if (name === 'Device') await adapter.storeDeviceState(this.deviceState);
      else await adapter.storeQueueState(this.queueState);
    } catch (error) {
      log.error(`Could not store ${name} State: ${messageOf(error)}`, record);
    } finally {
      if (burst) this.pendingStore[name] = false;
    }
  }

  // ---- Restoring -----------------------------------------------------------

  async loadInitialStates(): Promise<void> {
    const adapter = this.options.storageAdapter;
    try {
      const stored = await adapter.getDeviceState();
      if (stored) this.deviceState = stored;
    } catch (error) {
      log.debug(`Could not get Device State: ${messageOf(error)}`);
    }
    this.deviceStateCallback?.(deepCopy(this.deviceState));
    try {
      const stored = await adapter.getQueueState();
      if (stored) this.queueState = stored;
    } catch (error) {
      log.debug(`Could not get Queue State: ${messageOf(error)}`);
    }
    this.queueStateCallback?.(deepCopy(this.queueState));
    try {
      const stored = await adapter.getZoneState();
      if (stored) this.zoneState = stored;
    } catch (error) {
      log.debug(`Could not get Zone State: ${messageOf(error)}`);
    }
    this.zoneStateCallback?.(deepCopy(this.zoneState));
  }

  async hydrateFromStoredState(): Promise<void> {
    try {
      await this.loadInitialStates();
      const zone = this.zoneState;
      if (!zone.context || this.queueState.queue.length === 0) return;
      const autoplay = zone.playStatus === PlayStatus.PLAYING || zone.playStatus === PlayStatus.LOADING;
      await this.handleInit(
        zone.context,
        this.queueState,
        autoplay,
        zone.playingQueueIndex,
        zone.repeat,
        zone.shuffle,
        currentPositionMs(zone, this.now()),
      );
    } catch (error) {
      log.error('Could not hydrate from stored state', error);
    }
  }

  // ---- Work queues ---------------------------------------------------------

  async enqueueCommand(command: ZoneCommand): Promise<void> {
    await this.commandQueueMutex.lock();
    try {
      this.commandQueue.push(command);
      if (this.isProcessingCommandQueue) return;
      this.isProcessingCommandQueue = true;
      await this.processCommandQueue();
    } catch (error) {
      log.error('Error processing command queue', error);
    } finally {
      this.commandQueueMutex.unlock();
    }
  }

  async processCommandQueue(): Promise<void> {
    try {
      let command: ZoneCommand | undefined;
      while ((command = this.commandQueue.shift())) {
        await this.underStateLock('command', command, () => this.runCommand(command!));
      }
    } finally {
      this.isProcessingCommandQueue = false;
    }
  }

  private async runCommand(command: ZoneCommand): Promise<void> {
    switch (command.type) {
      case CommandType.INIT:
        await this.handleInit(
          command.context,
          command.queue,
          command.autoplay,
          command.playingQueueIndex,
          command.repeat,
          command.shuffle,
          0,
        );
        break;
      case CommandType.PLAY:
        await this.handlePlay();
        break;
      case CommandType.PAUSE:
        await this.handlePause();
        break;
      case CommandType.PREVIOUS:
        await this.handlePrevious();
        break;
      case CommandType.NEXT:
        await this.handleNext();
        break;
      case CommandType.SET_VOLUME:
        await this.handleSetVolume(command.volume);
        break;
      case CommandType.REPEAT:
        await this.handleRepeat(command.repeat);
        break;
      case CommandType.SHUFFLE:
        await this.handleShuffle(command.shuffle);
        break;
      case CommandType.SEEK:
        await this.handleSeek(command.positionMs);
        break;
      case CommandType.UPDATE_QUEUE:
        await this.handleUpdateQueue(command.queue, undefined, command.newPlayingQueueIndex);
        break;
      default:
        log.debug('Unknown command type for command: ', command);
        return;
    }
    this.notify();
  }

  // Runs one item under `stateMutex`, released also on failure; a failure
  // ends the loop with the item named.
  private async underStateLock(kind: string, item: object, work: () => Promise<void>): Promise<void> {
    await this.stateMutex.lock();
    try {
      await work();
    } catch (error) {
      log.error(`Could not process ${kind}`, error);
      throw new Error(`Error processing ${kind} ${JSON.stringify(item)}: ${messageOf(error)}`);
    } finally {
      this.stateMutex.unlock();
    }
  }

  async handleMessage(message: ZoneMessage): Promise<void> {
    const own = this.deviceState.deviceId;
    if (message.deviceId === own) {
      log.debug('Ignoring message originating from self', message);
      return;
    }
    if (message.zoneId !== this.options.zoneId) {
      log.debug(`Ignoring message for different zone: ${message.zoneId}`, message);
      return;
    }
    if (message.recipient?.length && !message.recipient.includes(own)) {
      log.debug('Ignoring message not intended for this device', message);
      return;
    }
    if (!(message.stateUpdateId > this.zoneState.version)) {
      log.debug(`Ignoring message with old stateUpdateId: ${message.stateUpdateId}`, message);
      return;
    }
    this.updateDeviceState({
      ...this.deviceState,
      lastCommunicationStateUpdateId: message.stateUpdateId,
      lastCommunicationDeviceId: message.deviceId,
    });
    if (!this.isActive && !INACTIVE_ACCEPTS.has(message.type)) {
      log.debug('Ignoring message for inactive device as it is not an Activate, Sync or Sync Devices message', message);
      return;
    }
    await this.enqueueRemoteMessage(message);
  }

  async enqueueRemoteMessage(message: ZoneMessage): Promise<void> {
    await this.remoteMessageQueueMutex.lock();
    try {
      this.remoteMessageQueue.push(message);
      if (this.isProcessingRemoteMessageQueue) return;
      this.isProcessingRemoteMessageQueue = true;
      await this.processRemoteMessageQueue();
    } catch (error) {
      log.error('Error processing remote message queue', error);
    } finally {
      this.remoteMessageQueueMutex.unlock();
    }
  }

  async processRemoteMessageQueue(): Promise<void> {
    try {
      let message: ZoneMessage | undefined;
      while ((message = this.remoteMessageQueue.shift())) {
        await this.underStateLock('remote message', message, () => this.runRemoteMessage(message!));
      }
    } finally {
      this.isProcessingRemoteMessageQueue = false;
    }
  }

  private async runRemoteMessage(message: ZoneMessage): Promise<void> {
    switch (message.type) {
      case MessageType.INIT: {
        const context = message.zoneState?.context;
        if (!context) throw new Error(`Received init message without context: ${JSON.stringify(message)}`);
        const zone = message.zoneState;
        await this.handleInit(context, message.queueState, true, zone.playingQueueIndex, zone.repeat, zone.shuffle, 0);
        break;
      }
      case MessageType.UPDATE_QUEUE:
        await this.handleUpdateQueue(
          message.queueState.queue,
          message.queueState.version,
          message.newPlayingQueueIndex,
        );
        break;
      case MessageType.PLAY:
        await this.handlePlay();
        break;
      case MessageType.PAUSE:
        await this.handlePause();
        break;
      case MessageType.SEEK:
        await this.handleSeek(message.positionMs);
        break;
      case MessageType.PREVIOUS:
        await this.handlePrevious();
        break;
      case MessageType.NEXT:
        await this.handleNext();
        break;
      case MessageType.SET_VOLUME:
        await this.handleSetVolume(message.volume);
        break;
      case MessageType.REPEAT:
        await this.handleRepeat(message.repeat);
        break;
      case MessageType.SHUFFLE:
        await this.handleShuffle(message.shuffle);
        break;
      case MessageType.SYNC:
        await this.handleSync(message);
        break;
      case MessageType.ACTIVATE:
        await this.handleActivate();
        break;
      case MessageType.DEACTIVATE:
        await this.handleDeactivate();
        break;
      case MessageType.SYNC_DEVICES:
        this.handleSyncDevices(message);
        return;
      case MessageType.NOTIFY:
      case MessageType.HELLO:
      case MessageType.GOODBYE:
        return;
      default:
        log.debug('Unknown message type for message:', message);
        return;
    }
    this.notify();
  }

  // ---- Handlers ------------------------------------------------------------

  async handleInit(
    context: ZoneContext,
    queueState: QueueState,
    autoplay: boolean,
    index: number,
    repeat: RepeatMode,
    shuffle: ShuffleMode,
    positionMs = 0,
  ): Promise<void> {
    const playingQueueIndex = clampIndex(index, queueState.queue.length);
    this.updateQueueState(queueState);
    this.updateZoneState({ ...this.zoneState, context, playingQueueIndex, repeat, shuffle });
    if (queueState.queue.length > 0) this.loadSong(positionMs, autoplay);
    await this.handleSetVolume(this.zoneState.volume);
    try {
      this.emitPlaylistPlayed(context);
    } catch (error) {
      log.error('Error emitting playlist played event:', error);
    }
    this.commitZoneState();
  }

  loadSong(positionMs: number, autoplay: boolean): void {
    this.playerEvents.resetEventMemory();
    const index = this.zoneState.playingQueueIndex;
    const item = this.queueState.queue[index];
    if (!item) throw new Error(`Could not find song at index ${index}`);
    Promise.resolve()
      .then(() => this.options.player.load(item.id, positionMs, autoplay))
      .catch((error) => log.error('Error loading song', error));
    this.setPosition(positionMs);
  }

  async handleUpdateQueue(queue: QueueItem[], version: number | undefined, newIndex?: number): Promise<void> {
    if (this.queueState.queue.length === 0) return;
    const current = this.queueState.queue[this.zoneState.playingQueueIndex];
    this.updateQueueState({ version: version ?? Math.max(this.now(), this.queueState.version + 1), queue });
    const playingQueueIndex = newIndex ?? (current ? queue.findIndex((item) => sameItem(item, current)) : -1);
    this.commitZoneState({ playingQueueIndex });
  }

  // The player is always asked: a zone recorded as playing (restored, or
  // received) may have no sound here yet, and the player is what makes it
  // true. The record changes only when its status does.
  async handlePlay(): Promise<void> {
    await this.options.player.play();
    if (this.zoneState.playStatus === PlayStatus.PLAYING) return;
    this.commitZoneState({ positionMeasuredAt: this.now(), playStatus: PlayStatus.PLAYING });
  }

  async handlePause(): Promise<void> {
    const positionMs = await this.options.player.pause();
    if (this.zoneState.playStatus === PlayStatus.PAUSED) return;
    this.commitZoneState({ positionMs, positionMeasuredAt: this.now(), playStatus: PlayStatus.PAUSED });
  }

  async handleSeek(positionMs: number): Promise<void> {
    await this.options.player.seek(positionMs);
    this.commitZoneState({ positionMs, positionMeasuredAt: this.now() });
  }

  async handleStop(): Promise<void> {
    if (this.zoneState.playStatus === PlayStatus.STOPPED) return;
    await this.options.player.stop();
    this.commitZoneState({ positionMs: 0, positionMeasuredAt: this.now(), playStatus: PlayStatus.STOPPED });
  }

  async handleNext(): Promise<void> {
    const notedIndex = this.zoneState.playingQueueIndex;
    const notedItem = this.queueState.queue[notedIndex];
    const notedPosition = this.zoneState.positionMs;
    let removedAt: number | undefined;
    if (notedItem?.removeAfterPlayback) {
      const { queue } = removeItem(this.queueState.queue, notedIndex, notedIndex);
      await this.handleUpdateQueue(queue, undefined, clampIndex(notedIndex - 1, queue.length));
      // The item that now stands at the removed index plays next, also when
      // the removed one was the first.
      removedAt = notedIndex;
    }
    const queue = this.queueState.queue;
    const step = chooseNext(queue.length, this.zoneState.playingQueueIndex, this.zoneState.repeat, removedAt);
    if (!step) {
      await this.handleStop();
    } else {
      this.updateZoneState({ ...this.zoneState, playingQueueIndex: step.index });
      this.loadSong(0, true);
      this.commitZoneState();
      if (step.isRepeat) this.postSongAction(SongAction.REPEAT, queue[step.index].id, 0);
    }
    if (notedItem) this.postSongAction(SongAction.NEXT, notedItem.id, notedPosition);
  }

  async handlePrevious(): Promise<void> {
    const queue = this.queueState.queue;
    const step = choosePrevious(queue.length, this.zoneState.playingQueueIndex, this.zoneState.repeat);
    if (!step) {
      await this.handleStop();
      return;
    }
    this.updateZoneState({ ...this.zoneState, playingQueueIndex: step.index });
    this.loadSong(0, true);
    this.commitZoneState();
    const item = queue[step.index];
    if (step.isRepeat) this.postSongAction(SongAction.REPEAT, item.id, 0);
    this.postSongAction(SongAction.PREVIOUS, item.id, this.zoneState.positionMs);
  }

  async handleSetVolume(volume: number): Promise<void> {
    const mixer = this.options.mixer();
    await mixer.setVolume(volume);
    const read = await mixer.getVolume();
    if (read !== this.zoneState.volume) this.commitZoneState({ volume: read });
  }

  async handleRepeat(repeat: RepeatMode): Promise<void> {
    if (repeat !== this.zoneState.repeat) this.commitZoneState({ repeat });
  }

  async handleShuffle(shuffle: ShuffleMode): Promise<void> {
    const queue = this.queueState.queue;
    if (shuffle === this.zoneState.shuffle || queue.length === 0) return;
    const index = this.zoneState.playingQueueIndex;
    const current = queue[index];
    const place = current ? queue.findIndex((item) => item.id === current.id) : -1;
    if (shuffle === ShuffleMode.ON) {
      const order = current ? keepInPlace(shuffled(queue, this.random), current, place) : null;
      if (!order) throw new Error(`Could not find currently playing item in shuffled queue ${JSON.stringify(current)}`);
      await this.handleUpdateQueue(order, undefined, place);
    } else {
      const context = this.zoneState.context;
      if (!context) return;
      if (this.isOnline) {
        const songIds = await this.contextSongIds(context);
        if (!songIds) return;
        const grouped = contextFirst(queue, songIds);
        const order = current ? keepInPlace(grouped, current, place) : grouped;
        await this.handleUpdateQueue(order ?? grouped, undefined, current ? place : index);
      }
    }
    this.commitZoneState({ shuffle });
  }

  // The song ids of the queue's context, or null for a context of no kind
  // known here.
  private async contextSongIds(context: ZoneContext): Promise<Set<string> | null> {
    if (context.type === ContextType.PLAYLIST && context.id) {
      const playlist = await this.playlistService.getOne(context.id);
      return new Set((playlist.song_playlists ?? []).map((entry) => entry.song?.id ?? entry.songId));
    }
    if (context.type === ContextType.FAVOURITES) {
      const userId = this.options.userId;
      const [playlists, songs] = await Promise.all([
        this.userService.getFavoritePlaylists(userId),
        this.userService.getFavoriteSongs(userId),
      ]);
      const ids = playlists.flatMap((playlist) =>
        (playlist.song_playlists ?? []).map((entry) => entry.song?.id ?? entry.songId),
      );
      return new Set([...ids, ...songs.map((song) => song.id)]);
    }
    return null;
  }

  async handleSync(message: SyncMessage): Promise<void> {
    const queue = message.queueState.queue;
    this.updateZoneState({
      ...message.zoneState,
      playingQueueIndex: clampIndex(message.zoneState.playingQueueIndex, queue.length),
    });
    if (message.deviceState) this.updateDeviceState(message.deviceState);
    this.setDevices(message.devices ?? []);
    this.activateOnConnectIfDue();
    this.updateQueueState(message.queueState);
    const mixer = this.options.mixer();
    if ((await mixer.getVolume()) !== this.zoneState.volume) await mixer.setVolume(this.zoneState.volume);
    if (queue.length > 0) {
      const playing = this.zoneState.playStatus === PlayStatus.PLAYING;
      this.loadSong(currentPositionMs(this.zoneState, this.now()), playing);
    }
  }

  private activateOnConnectIfDue(): void {
    if (!this.activateOnConnect || this.isActive || this.devices.some((device) => device.isActive)) return;
    this.activate(this.deviceState.deviceId).catch((error) => log.error('Error activating device on connect', error));
  }

  handleSyncDevices(message: SyncDevicesMessage): void {
    this.setDevices(message.devices ?? []);
    try {
      const name = renameOnClash(this.deviceState.deviceId, this.deviceState.name, this.devices);
      if (name) this.setDeviceName(name);
    } catch (error) {
      log.error('Could not check the device name', error);
    }
  }

  async handleActivate(autoplay?: boolean): Promise<void> {
    const now = this.now();
    this.updateDeviceState({ ...this.deviceState, isActive: true, activeAt: now, version: now });
    const zone = this.zoneState;
    if (zone.context) {
      const playing = zone.playStatus === PlayStatus.PLAYING;
      await this.handleInit(
        zone.context,
        this.queueState,
        autoplay ?? playing,
        zone.playingQueueIndex,
        zone.repeat,
        zone.shuffle,
        currentPositionMs(zone, this.now()),
      );
    }
    this.commitZoneState();
  }

  // The player stops its native players only while the reported device
  // state still shows this device active: the inactive state is reported
  // after the stop, else the music would go on playing here.
  async handleDeactivate(): Promise<void> {
    const inactive = { ...this.deviceState, isActive: false, version: this.now() };
    this.deviceState = inactive;
    try {
      await this.options.player.stop();
    } finally {
      this.updateDeviceState(inactive);
    }
  }

  // The backup song goes right after the current item.
  async addItem(at: number, item: QueueItem): Promise<void> {
    await this.handleUpdateQueue(
      insertItem(this.queueState.queue, at, item),
      undefined,
      this.zoneState.playingQueueIndex,
    );
  }

  async removeItemAt(at: number): Promise<void> {
    const { queue, index } = removeItem(this.queueState.queue, at, this.zoneState.playingQueueIndex);
    await this.handleUpdateQueue(queue, undefined, index);
  }

  // ---- Reports ---------------------------------------------------------------

  // "playlist:played" once per context in a row, only while active.
  emitPlaylistPlayed(context: ZoneContext | undefined): void {
    if (!this.isActive || !context?.id || context.id === this.sentPlaylistPlayedEvent) return;
    this.emit({ ...this.baseMessage(MessageType.PLAYLIST_PLAYED), playlistId: context.id });
    this.sentPlaylistPlayedEvent = context.id;
  }

  postSongAction(action: SongAction, songId: string, positionMs: number): void {
    postSongAction(this, action, songId, positionMs);
  }

  onPlayerEvent(event: ZonePlayerEvent): Promise<void> {
    return this.playerEvents.onPlayerEvent(event);
  }

  backupItem(songId: string): QueueItem {
    return { id: songId, type: QueueItemType.SONG, removeAfterPlayback: true };
  }
}
