// Keeps one zone of this device in step with the zone's other devices over
// the synchronisation channel: the connection, the messages, activation and
// device names, and the user's commands (run here when this device is
// active, sent as messages when not). How the changes apply is in
// zone-handling.ts; the player's events in zone-player-events.ts.
import {
  MessageType,
  PlayStatus,
  ZONE_PROTOCOL_VERSION,
  type QueueItem,
  type QueueState,
  type RepeatMode,
  type ShuffleMode,
  type ZoneConnectionAuth,
  type ZoneContext,
  type ZoneMessage,
  type ZoneMessageBase,
} from '../shared/records';
import type { ZoneClientServices } from '../api/ApiClient';
import { ZoneChannel } from './zone-channel';
import { StartGate } from './start-gate';
import {
  CommandType,
  DEFAULT_ACK_TIMEOUT_MS,
  DEFAULT_NOTIFY_INTERVAL_MS,
  DEFAULT_TRACK_DEVICE_STATE_INTERVAL_MS,
  VOLUME_TOO_HIGH,
  ZoneHandling,
  deepCopy,
  type ConnectArgs,
  type ConnectedZoneClientOptions,
  type ZoneCommand,
} from './zone-handling';
import type { ZonePlaylistService, ZoneSongService, ZoneUserService } from './zone-client-ports';
import { currentPositionMs, silentDeviceIds } from './zone-rules';
import { log } from '../native/log';

export * from './zone-handling';

export class ConnectedZoneClient extends ZoneHandling {
  isConnected = false;
  private readonly channel: ZoneChannel;
  private notifyTimer: ReturnType<typeof setInterval> | undefined;
  private trackedDeviceTimer: ReturnType<typeof setInterval> | undefined;
  // Local clock of the last exchange with the service, and the value last
  // written to the tracked-device record: a still page writes nothing.
  private lastCommunication = 0;
  private storedCommunication = 0;
  private onConnectCallback: (() => void) | undefined;
  private onDisconnect: (() => void) | undefined;
  private connectToken = '';
  private readonly notifyInterval: number;
  private readonly trackedDeviceInterval: number;
  private readonly protocolVersion: string;
  // Commands wait here until the stored records are restored and the
  // channel is open.
  private readonly started: StartGate;
  // Settles when the last command given has been taken.
  private intake: Promise<unknown> = Promise.resolve();

  constructor(
    options: ConnectedZoneClientOptions,
    userService: ZoneUserService,
    playlistService: ZonePlaylistService,
    songService: ZoneSongService,
  ) {
    super(options, userService, playlistService, songService);
    this.notifyInterval = options.notifyInterval ?? DEFAULT_NOTIFY_INTERVAL_MS;
    this.trackedDeviceInterval = options.trackedDeviceInterval ?? DEFAULT_TRACK_DEVICE_STATE_INTERVAL_MS;
    this.protocolVersion = options.protocolVersion ?? ZONE_PROTOCOL_VERSION;
    this.started = new StartGate(options.startWait);
    this.channel = new ZoneChannel({
      baseUrl: options.baseUrl,
      auth: () => this.connectionAuth(),
      renewAuth: options.renewAccessToken,
      ackTimeoutMs: options.ackTimeout ?? DEFAULT_ACK_TIMEOUT_MS,
      localClock: this.clock,
      onAck: () => this.onServerAck(),
      onMessage: (_event, message) => {
        this.communicated();
        this.handleMessage(message as ZoneMessage).catch((error) => log.error('Error handling message', error));
      },
    });
  }

  get serverTimeDelta(): number {
    return this.channel.serverTimeDelta;
  }

  // The socket, absent before `connect` and after `disconnect`.
  get client() {
    return this.channel.socket;
  }

  // ---- Connection ----------------------------------------------------------

  private connectionAuth(): ZoneConnectionAuth {
    const current = this.options.getAccessToken?.();
    return {
      zoneId: this.options.zoneId,
      deviceId: this.deviceState.deviceId,
      accessToken: current || this.connectToken,
    };
  }

  async connect({ accessToken, onConnect, onDisconnect }: ConnectArgs): Promise<void> {
    if (this.isConnected) return;
    this.isConnected = true;
    this.options.player.addEventListener(this);
    await this.hydrateFromStoredState();
    this.connectToken = accessToken;
    this.onConnectCallback = onConnect;
    this.onDisconnect = onDisconnect;
    this.channel.open();
    this.started.open();
    this.notifyTimer = setInterval(() => {
      try {
        this.notify();
      } catch (error) {
        log.error('Error notifying server', error);
      }
    }, this.notifyInterval);
    try {
      await this.options.storageAdapter.addTrackedDevice(this.deviceState.deviceId);
    } catch (error) {
      log.error('Could not track device', error);
    }
    this.trackedDeviceTimer = setInterval(() => this.storeTrackedDevice(), this.trackedDeviceInterval);
  }

  private communicated(): void {
    this.lastCommunication = this.clock();
  }

  // The record says when this device last exchanged with the service; it is
  // written only when that changed since the last write.
  private storeTrackedDevice(): void {
    if (this.lastCommunication === this.storedCommunication) return;
    this.storedCommunication = this.lastCommunication;
    Promise.resolve(
      this.options.storageAdapter.setTrackedDeviceState({
        deviceId: this.deviceState.deviceId,
        lastCommunicationTime: this.lastCommunication,
      }),
    ).catch((error) => log.error('Could not store tracked device', error));
  }

  private onServerAck(): void {
    this.communicated();
    this.onConnectCallback?.();
    this.hello().catch((error) => log.error('Error saying hello', error));
  }

  async disconnect(): Promise<void> {
    if (!this.isConnected) return;
    this.isConnected = false;
    this.started.shut();
    clearInterval(this.notifyTimer);
    if (this.channel.socket) {
      try {
        this.pauseBeforeLeaving();
        this.goodbye();
        clearInterval(this.trackedDeviceTimer);
      } catch (error) {
        log.error('Error telling server goodbye', error);
      }
      try {
        this.channel.close();
      } catch (error) {
        log.error('Error disconnecting socket', error);
      }
    }
    try {
      await this.options.player.stop();
      this.options.player.removeEventListener(this);
    } catch (error) {
      log.error('Error shutting down player', error);
    }
    this.onDisconnect?.();
  }

  // A device that leaves while it plays the zone stops playing it: the zone
  // is recorded paused where it stands and told so before the goodbye, or
  // the next sign-in would find it "playing" with nothing to play it.
  private pauseBeforeLeaving(): void {
    const status = this.zoneState.playStatus;
    if (!this.isActive || (status !== PlayStatus.PLAYING && status !== PlayStatus.LOADING)) return;
    const now = this.now();
    this.commitZoneState({
      playStatus: PlayStatus.PAUSED,
      positionMs: Math.round(currentPositionMs(this.zoneState, now)),
      positionMeasuredAt: now,
    });
    this.notify();
  }

  // Whether the channel to the service is up now.
  isChannelUp(): boolean {
    return this.channel.socket?.connected === true;
  }

  // ---- Messages ------------------------------------------------------------

  baseMessage<T extends ZoneMessageBase['type']>(type: T, recipient: string[] = []): ZoneMessageBase<T> {
    return {
      type,
      protocolVersion: this.protocolVersion,
      zoneId: this.options.zoneId,
      deviceId: this.deviceState.deviceId,
      recipient,
      stateUpdateId: this.now(),
    };
  }

  // Acknowledged: nothing is sent while offline.
  async send(message: ZoneMessage): Promise<void> {
    if (!this.isOnline) return;
    await this.channel.send(message.type, message);
    this.communicated();
  }

  emit(message: ZoneMessage): void {
    this.channel.emit(message.type, message);
  }

  private records() {
    return { zoneState: this.zoneState, deviceState: this.deviceState, queueState: this.queueState };
  }

  async hello(): Promise<void> {
    const tracked = await this.options.storageAdapter.getTrackedDevices();
    const previousDeviceIds = silentDeviceIds(
      tracked ?? [],
      this.deviceState.deviceId,
      this.clock(),
      this.trackedDeviceInterval,
    );
    await this.send({ ...this.baseMessage(MessageType.HELLO), ...this.records(), previousDeviceIds });
    for (const id of previousDeviceIds) {
      await this.options.storageAdapter.removeDeviceFromTrackedDevices(id);
    }
  }

  goodbye(): void {
    this.emit(this.baseMessage(MessageType.GOODBYE));
  }

  notify(): void {
    this.emit({ ...this.baseMessage(MessageType.NOTIFY), ...this.records() });
    if (this.isChannelUp()) this.communicated();
  }

  // ---- Device operations ---------------------------------------------------

  async activate(deviceId: string): Promise<void> {
    if (!this.isOnline) {
      await this.handleActivate();
      return;
    }
    await this.send(this.baseMessage(MessageType.ACTIVATE, [deviceId]));
  }

  async deactivate(): Promise<void> {
    await this.handleDeactivate();
    this.notify();
  }

  setIsOnline(flag: boolean): void {
    this.isOnline = flag;
  }

  setDeviceName(name: string): void {
    this.updateDeviceState({ ...this.deviceState, name, version: this.now() });
    if (!this.isConnected) return;
    try {
      this.notify();
    } catch (error) {
      log.error('Error notifying server', error);
    }
  }

  setActivateOnConnect(flag: boolean): void {
    this.activateOnConnect = flag;
  }

  setActivateOnPlay(flag: boolean): void {
    this.activateOnPlay = flag;
  }

  refreshDevices(): void {
    this.notify();
  }

  // ---- Command operations --------------------------------------------------

  private async activateOnPlayIfDue(): Promise<void> {
    if (!this.activateOnPlay || this.isActive || this.devices.some((device) => device.isActive)) return;
    await this.handleActivate(true);
  }

  // Runs the command here when this device is active, else sends it. A
  // command given before the client is up waits for it; commands are taken
  // in the order given, also when several were waiting. `activates`: the
  // command may make this device the active one (activateOnPlay). Both
  // records are made when the command is taken, so they carry server time.
  private command(command: () => ZoneCommand, message: () => ZoneMessage, activates = false): Promise<void> {
    const ready = Promise.all([this.started.wait(), this.intake]).then(async () => {
      if (activates) await this.activateOnPlayIfDue();
    });
    this.intake = ready.catch(() => undefined);
    return ready.then(() => (this.isActive ? this.enqueueCommand(command()) : this.send(message())));
  }

  async init(
    context: ZoneContext,
    queueState: QueueState,
    autoplay: boolean,
    playingQueueIndex: number,
    repeat: RepeatMode,
    shuffle: ShuffleMode,
  ): Promise<void> {
    // The caller stamps the queue with its own clock; the zone's versions
    // are server time.
    const stamped = () => ({ ...queueState, version: this.now() });
    await this.command(
      () => ({ type: CommandType.INIT, context, queue: stamped(), autoplay, playingQueueIndex, repeat, shuffle }),
      () => ({
        ...this.baseMessage(MessageType.INIT),
        zoneState: { ...this.zoneState, context, playingQueueIndex, repeat, shuffle },
        deviceState: deepCopy(this.deviceState),
        queueState: stamped(),
      }),
      autoplay,
    );
  }

  async play(): Promise<void> {
    await this.command(
      () => ({ type: CommandType.PLAY }),
      () => this.baseMessage(MessageType.PLAY),
      true,
    );
  }

  async pause(): Promise<void> {
    await this.command(
      () => ({ type: CommandType.PAUSE }),
      () => this.baseMessage(MessageType.PAUSE),
    );
  }

  async previous(): Promise<void> {
    await this.command(
      () => ({ type: CommandType.PREVIOUS }),
      () => this.baseMessage(MessageType.PREVIOUS),
      true,
    );
  }

  async next(): Promise<void> {
    await this.command(
      () => ({ type: CommandType.NEXT }),
      () => this.baseMessage(MessageType.NEXT),
      true,
    );
  }

  async setVolume(volume: number): Promise<void> {
    if (volume > 1) throw new Error(VOLUME_TOO_HIGH);
    await this.command(
      () => ({ type: CommandType.SET_VOLUME, volume }),
      () => ({
        ...this.baseMessage(MessageType.SET_VOLUME),
        volume,
      }),
    );
  }

  async repeat(repeat: RepeatMode): Promise<void> {
    await this.command(
      () => ({ type: CommandType.REPEAT, repeat }),
      () => ({
        ...this.baseMessage(MessageType.REPEAT),
        repeat,
      }),
    );
  }

  async shuffle(shuffle: ShuffleMode): Promise<void> {
    await this.command(
      () => ({ type: CommandType.SHUFFLE, shuffle }),
      () => ({
        ...this.baseMessage(MessageType.SHUFFLE),
        shuffle,
      }),
    );
  }

  async seek(positionMs: number): Promise<void> {
    await this.command(
      () => ({ type: CommandType.SEEK, positionMs }),
      () => ({
        ...this.baseMessage(MessageType.SEEK),
        positionMs,
      }),
    );
  }

  async updateQueue(queue: QueueItem[], newPlayingQueueIndex?: number): Promise<void> {
    await this.command(
      () => ({ type: CommandType.UPDATE_QUEUE, queue, newPlayingQueueIndex }),
      () => ({
        ...this.baseMessage(MessageType.UPDATE_QUEUE),
        queueState: { version: this.now(), queue },
        newPlayingQueueIndex,
      }),
    );
  }
}

// The one way a zone client is made: over the REST client's services, its
// access token in force and the renewal of that token (the options' own,
// when they carry them, come first).
export function createConnectedZoneClient(
  options: ConnectedZoneClientOptions,
  services: ZoneClientServices,
): ConnectedZoneClient {
  return new ConnectedZoneClient(
    {
      ...options,
      getAccessToken: options.getAccessToken ?? services.getAccessToken,
      renewAccessToken: options.renewAccessToken ?? services.renewAccessToken,
    },
    services.users,
    services.playlists,
    services.songs,
  );
}
