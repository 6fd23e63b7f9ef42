// The zone sync server: socket.io namespace "/connectedzone". Its policy is
// written down in this tool's README; in short it checks every connection,
// keeps each zone's records, relays messages, answers hello with the newer
// records, carries out activations and keeps at most one device active.

import type { Server as HttpServer } from 'node:http';
import { Server, type Namespace, type Socket } from 'socket.io';
import {
  MessageType,
  SERVER_DEVICE_ID,
  ZONE_NAMESPACE,
  ZONE_PROTOCOL_VERSION,
  initialZoneState,
  type DeviceState,
  type QueueState,
  type RecordedZoneMessage,
  type ZoneAck,
  type ZoneState,
} from '../../../web/src/shared/records';
import type { Store } from './store';
import type { Tokens } from './tokens';
import { isDeviceState, isMessageBase, isQueueState, isZoneState, schemaErrors } from './zone-schemas';

interface ZoneRoom {
  zoneId: string;
  zoneState: ZoneState;
  queueState: QueueState;
  /** The devices connected to the zone, by device id, as they last reported themselves. */
  devices: Map<string, DeviceState>;
  /** The last stateUpdateId that the server gave one of its own messages. */
  lastStateUpdateId: number;
}

interface SocketData {
  zoneId: string;
  deviceId: string;
  userId: string;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyEvents = { [event: string]: (...args: any[]) => void };
type ZoneSocket = Socket<AnyEvents, AnyEvents, AnyEvents, SocketData>;

/** Any message as it arrives; only the base fields are checked before use. */
type IncomingMessage = Record<string, unknown> & {
  type: string;
  zoneId: string;
  deviceId: string;
  recipient: string[];
  stateUpdateId: number;
};

const MAX_RECORDED = 5000;
const MAX_ID_LENGTH = 200;

function connectError(message: string, status: number): Error {
  const error = new Error(message) as Error & { data: { status: number } };
  error.data = { status };
  return error;
}

function isText(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0 && value.length <= MAX_ID_LENGTH;
}

function sameDevice(a: DeviceState | undefined, b: DeviceState): boolean {
  return (
    a !== undefined &&
    a.version === b.version &&
    a.name === b.name &&
    a.isActive === b.isActive &&
    a.type === b.type &&
    a.activeAt === b.activeAt &&
    // Other devices judge from these whether a device is still online.
    a.lastCommunicationStateUpdateId === b.lastCommunicationStateUpdateId &&
    a.lastCommunicationDeviceId === b.lastCommunicationDeviceId
  );
}

export interface ZoneSyncDeps {
  store: Store;
  tokens: Tokens;
  allowOrigin: (origin: string) => boolean;
  log: (text: string) => void;
}

export class ZoneSyncServer {
  private readonly io: Server<AnyEvents, AnyEvents, AnyEvents, SocketData>;
  private readonly namespace: Namespace<AnyEvents, AnyEvents, AnyEvents, SocketData>;
  private readonly rooms = new Map<string, ZoneRoom>();
  private recorded: RecordedZoneMessage[] = [];

  constructor(
    httpServer: HttpServer,
    private readonly deps: ZoneSyncDeps,
  ) {
    this.io = new Server<AnyEvents, AnyEvents, AnyEvents, SocketData>(httpServer, {
      cors: {
        origin: (origin, callback) => callback(null, origin === undefined || deps.allowOrigin(origin)),
      },
    });
    this.namespace = this.io.of(ZONE_NAMESPACE);
    this.namespace.use((socket, next) => {
      try {
        this.admit(socket);
        next();
      } catch (error) {
        next(error as Error);
      }
    });
    this.namespace.on('connection', (socket) => this.onConnection(socket));
  }

  /** Checks the auth payload: a valid token of a user whose account owns the zone. */
  private admit(socket: ZoneSocket): void {
    const auth = socket.handshake.auth as Record<string, unknown>;
    const { zoneId, deviceId, accessToken } = auth;
    if (!isText(zoneId) || !isText(deviceId) || typeof accessToken !== 'string') {
      throw connectError('The connection needs zoneId, deviceId and accessToken.', 400);
    }
    const userId = this.deps.tokens.userOf(accessToken);
    const user = userId === undefined ? undefined : this.deps.store.user(userId);
    if (!user) throw connectError('The access token is missing, wrong or expired.', 401);
    const zone = this.deps.store.zone(zoneId);
    if (!zone) throw connectError('Zone not found.', 404);
    if (zone.accountId !== user.accountId) throw connectError('The zone belongs to another account.', 403);
    socket.data = { zoneId, deviceId, userId: user.id };
  }

  private room(zoneId: string): ZoneRoom {
    let room = this.rooms.get(zoneId);
    if (!room) {
      const stored = this.deps.store.zoneRecords(zoneId);
      room = {
        zoneId,
        zoneState: stored?.zoneState ?? initialZoneState(),
        queueState: stored?.queueState ?? { version: 0, queue: [] },
        devices: new Map(),
        lastStateUpdateId: 0,
      };
      this.rooms.set(zoneId, room);
    }
    return room;
  }

  private onConnection(socket: ZoneSocket): void {
    const { zoneId } = socket.data;
    const room = this.room(zoneId);
    void socket.join(zoneId);
    socket.emit(MessageType.ACK, this.serverMessage(room, MessageType.ACK, []));
    socket.onAny((event: string, ...args: unknown[]) => {
      const ack = typeof args[args.length - 1] === 'function' ? (args.pop() as ZoneAck) : undefined;
      try {
        this.onMessage(socket, event, args[0], ack);
      } catch (error) {
        this.deps.log(`zone sync: message ${event} failed: ${(error as Error).message}`);
        ack?.({ message: 'The server could not handle the message.' });
      }
    });
    socket.on('disconnect', () => this.onDisconnect(socket));
  }

  private onDisconnect(socket: ZoneSocket): void {
    const { zoneId, deviceId } = socket.data;
    const room = this.rooms.get(zoneId);
    if (!room) return;
    const stillThere = [...this.namespace.sockets.values()].some(
      (s) => s.id !== socket.id && s.data.zoneId === zoneId && s.data.deviceId === deviceId,
    );
    if (!stillThere && room.devices.delete(deviceId)) this.syncDevices(room);
  }

  private record(socket: ZoneSocket, event: string, message: unknown, acknowledged: boolean): void {
    this.recorded.push({
      zoneId: socket.data.zoneId,
      deviceId: socket.data.deviceId,
      event,
      message,
      acknowledged,
      at: new Date().toISOString(),
    });
    if (this.recorded.length > MAX_RECORDED) this.recorded.splice(0, this.recorded.length - MAX_RECORDED);
  }

  /** Why a message cannot be taken, or undefined when it can. */
  private refusal(socket: ZoneSocket, event: string, message: unknown): string | undefined {
    if (!isMessageBase(message)) return `Bad message: ${schemaErrors(isMessageBase)}`;
    if (message.type !== event) return 'The message type differs from its event name.';
    if (message.zoneId !== socket.data.zoneId) return "The message is for another zone than the connection's.";
    if (message.deviceId !== socket.data.deviceId) return "The message names another device than the connection's.";
    return undefined;
  }

  private onMessage(socket: ZoneSocket, event: string, message: unknown, ack: ZoneAck | undefined): void {
    this.record(socket, event, message, ack !== undefined);
    const refusal = this.refusal(socket, event, message);
    if (refusal) {
      this.deps.log(`zone sync: refused ${event} from a device of zone ${socket.data.zoneId}: ${refusal}`);
      ack?.({ message: refusal });
      return;
    }
    const room = this.room(socket.data.zoneId);
    const msg = message as IncomingMessage;
    const after: (() => void)[] = [];
    switch (event) {
      case MessageType.ACTIVATE: {
        const failure = this.activate(room, msg.recipient[0]);
        if (failure) {
          ack?.({ message: failure });
        } else {
          ack?.(null, { timestamp: Date.now() });
        }
        return; // carried out by the server, not relayed
      }
      case MessageType.HELLO:
      case MessageType.NOTIFY: {
        const failure = this.takeRecords(room, msg);
        if (failure) {
          ack?.({ message: failure });
          return;
        }
        if (event === MessageType.HELLO) after.push(() => this.answerHello(socket, room, msg));
        break;
      }
      default:
        break;
    }
    ack?.(null, { timestamp: Date.now() });
    this.relay(socket, event, msg);
    for (const step of after) step();
  }

  /** Takes the sender's device state and whichever zone and queue records are newer. */
  private takeRecords(room: ZoneRoom, msg: IncomingMessage): string | undefined {
    const { zoneState, queueState, deviceState } = msg;
    if (!isZoneState(zoneState)) return `Bad zoneState: ${schemaErrors(isZoneState)}`;
    if (!isQueueState(queueState)) return `Bad queueState: ${schemaErrors(isQueueState)}`;
    if (!isDeviceState(deviceState)) return `Bad deviceState: ${schemaErrors(isDeviceState)}`;
    if (deviceState.deviceId !== msg.deviceId) return "The deviceState is another device's.";
    let changed = false;
    if (zoneState.version > room.zoneState.version) {
      room.zoneState = zoneState;
      changed = true;
    }
    if (queueState.version > room.queueState.version) {
      room.queueState = queueState;
      changed = true;
    }
    if (changed) this.deps.store.saveZoneRecords(room.zoneId, room.zoneState, room.queueState);

    // The list holds connected devices only, so the previousDeviceIds of a
    // hello are already gone from it: their connections have closed.
    let devicesChanged = false;
    const known = room.devices.get(deviceState.deviceId);
    if (!known || deviceState.version >= known.version) {
      if (!sameDevice(known, deviceState)) devicesChanged = true;
      room.devices.set(deviceState.deviceId, deviceState);
    }
    if (this.settleActive(room)) devicesChanged = true;
    if (devicesChanged) this.syncDevices(room);
    return undefined;
  }

  /**
   * Sends "queue:sync" to a device whose hello showed older records than the
   * server's, and to any device that joins a zone with no active device: a
   * device set to take the zone when it connects does so only on a sync.
   */
  private answerHello(socket: ZoneSocket, room: ZoneRoom, msg: IncomingMessage): void {
    const theirs = msg as unknown as { zoneState: ZoneState; queueState: QueueState; deviceState: DeviceState };
    const mine = room.devices.get(msg.deviceId);
    const deviceNewer = mine !== undefined && mine.version > theirs.deviceState.version;
    const recordsNewer =
      room.zoneState.version > theirs.zoneState.version || room.queueState.version > theirs.queueState.version;
    const noneActive = ![...room.devices.values()].some((device) => device.isActive);
    if (!deviceNewer && !recordsNewer && !noneActive) return;
    const sync: Record<string, unknown> = {
      ...this.serverMessage(room, MessageType.SYNC, [msg.deviceId]),
      zoneState: room.zoneState,
      queueState: room.queueState,
      devices: [...room.devices.values()],
    };
    if (deviceNewer) sync.deviceState = mine;
    socket.emit(MessageType.SYNC, sync);
  }

  /**
   * Makes the target the zone's one active device: it gets "device:activate",
   * the previously active devices "device:deactivate", then the zone "device:sync".
   */
  private activate(room: ZoneRoom, target: string | undefined): string | undefined {
    if (!target) return 'device:activate needs the device to activate in recipient.';
    const state = room.devices.get(target);
    if (!state || !this.isConnected(room.zoneId, target)) {
      return `Device ${target} is not connected to this zone.`;
    }
    const now = this.nextStateUpdateId(room);
    room.devices.set(target, { ...state, isActive: true, activeAt: now, version: now });
    this.emitToDevice(room, target, MessageType.ACTIVATE, this.serverMessage(room, MessageType.ACTIVATE, [target]));
    for (const [id, device] of room.devices) {
      if (id !== target && device.isActive) this.deactivate(room, id, now);
    }
    this.syncDevices(room);
    return undefined;
  }

  private deactivate(room: ZoneRoom, deviceId: string, version: number): void {
    const device = room.devices.get(deviceId);
    if (!device) return;
    room.devices.set(deviceId, { ...device, isActive: false, version });
    this.emitToDevice(
      room,
      deviceId,
      MessageType.DEACTIVATE,
      this.serverMessage(room, MessageType.DEACTIVATE, [deviceId]),
    );
  }

  /** Leaves one active device when several claim it: the one activated last. Answers whether it changed any. */
  private settleActive(room: ZoneRoom): boolean {
    const active = [...room.devices.values()].filter((d) => d.isActive);
    if (active.length < 2) return false;
    active.sort((a, b) => (b.activeAt ?? 0) - (a.activeAt ?? 0) || b.version - a.version);
    const now = this.nextStateUpdateId(room);
    for (const loser of active.slice(1)) this.deactivate(room, loser.deviceId, now);
    return true;
  }

  private syncDevices(room: ZoneRoom): void {
    this.namespace.to(room.zoneId).emit(MessageType.SYNC_DEVICES, {
      ...this.serverMessage(room, MessageType.SYNC_DEVICES, []),
      devices: [...room.devices.values()],
    });
  }

  /** Relays a message unchanged to the zone's other sockets, or only to its recipients. */
  private relay(socket: ZoneSocket, event: string, msg: IncomingMessage): void {
    if (msg.recipient.length === 0) {
      socket.to(socket.data.zoneId).emit(event, msg);
      return;
    }
    for (const other of this.socketsOf(socket.data.zoneId)) {
      if (other.id !== socket.id && msg.recipient.includes(other.data.deviceId)) other.emit(event, msg);
    }
  }

  private socketsOf(zoneId: string): ZoneSocket[] {
    return [...this.namespace.sockets.values()].filter((s) => s.data.zoneId === zoneId);
  }

  private isConnected(zoneId: string, deviceId: string): boolean {
    return this.socketsOf(zoneId).some((s) => s.data.deviceId === deviceId);
  }

  private emitToDevice(room: ZoneRoom, deviceId: string, event: string, message: unknown): void {
    for (const s of this.socketsOf(room.zoneId)) {
      if (s.data.deviceId === deviceId) s.emit(event, message);
    }
  }

  /** Server time for the server's own messages: always newer than the zone's records and the last one. */
  private nextStateUpdateId(room: ZoneRoom): number {
    const next = Math.max(
      Date.now(),
      room.zoneState.version + 1,
      room.queueState.version + 1,
      room.lastStateUpdateId + 1,
    );
    room.lastStateUpdateId = next;
    return next;
  }

  private serverMessage(room: ZoneRoom, type: MessageType, recipient: string[]) {
    return {
      type,
      protocolVersion: ZONE_PROTOCOL_VERSION,
      zoneId: room.zoneId,
      deviceId: SERVER_DEVICE_ID,
      recipient,
      stateUpdateId: this.nextStateUpdateId(room),
    };
  }

  // ------------------------------------------------------------ controls

  /** Emits an event to every socket of the zone (test control). */
  push(zoneId: string, event: string, payload: unknown): number {
    const sockets = this.socketsOf(zoneId);
    this.namespace.to(zoneId).emit(event, payload);
    return sockets.length;
  }

  /** Ends every connection of the zone from the server's side, as a shutdown does (test control). */
  disconnectZone(zoneId: string): number {
    const sockets = this.socketsOf(zoneId);
    this.namespace.in(zoneId).disconnectSockets(true);
    return sockets.length;
  }

  /** The zone's records and connected devices as the server holds them (test control). */
  records(zoneId: string): { zoneState: ZoneState; queueState: QueueState; devices: DeviceState[] } {
    const room = this.room(zoneId);
    return { zoneState: room.zoneState, queueState: room.queueState, devices: [...room.devices.values()] };
  }

  /**
   * Sets when a connected device last heard from the zone, as the zone's
   * device list shows it, and sends the list (test control: a device that
   * has heard nothing for minutes, without waiting for them).
   */
  setLastCommunication(zoneId: string, deviceId: string, stateUpdateId: number): boolean {
    const room = this.rooms.get(zoneId);
    const device = room?.devices.get(deviceId);
    if (!room || !device) return false;
    room.devices.set(deviceId, { ...device, lastCommunicationStateUpdateId: stateUpdateId });
    this.syncDevices(room);
    return true;
  }

  recordedMessages(): RecordedZoneMessage[] {
    return [...this.recorded];
  }

  clearRecorded(): void {
    this.recorded = [];
  }

  /** Closes the connections of a zone that no longer exists. */
  dropZone(zoneId: string): void {
    this.namespace.in(zoneId).disconnectSockets(true);
    this.rooms.delete(zoneId);
  }

  /** Closes every connection and forgets every zone's records (reset to the seed). */
  reset(): void {
    this.namespace.disconnectSockets(true);
    this.rooms.clear();
    this.recorded = [];
  }

  /** Ends every connection; the HTTP server itself is closed by its owner. */
  close(): void {
    this.namespace.disconnectSockets(true);
    this.io.engine.close();
  }
}
