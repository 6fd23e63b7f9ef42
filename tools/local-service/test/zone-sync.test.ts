// The zone sync server with real socket.io clients over websockets.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { io, type Socket } from 'socket.io-client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  ContextType,
  DeviceType,
  MessageType,
  PlayStatus,
  QueueItemType,
  RepeatMode,
  SERVER_DEVICE_ID,
  ZONE_NAMESPACE,
  ZONE_PROTOCOL_VERSION,
  initialZoneState,
  type DeviceState,
  type QueueState,
  type RecordedZoneMessage,
  type SyncDevicesMessage,
  type SyncMessage,
  type ZoneAckError,
  type ZoneAckResponse,
  type ZoneState,
} from '../../../web/src/shared/records';
import { call, control, OTHER, signIn, startService } from './harness';
import { serviceForFile } from './per-file';

const ZONE = 'zone-reception';
const DEADLINE_MS = 30_000;

const service = serviceForFile();
let token: string;
const open: Socket[] = [];

interface Received {
  event: string;
  message: Record<string, unknown>;
}

interface Client {
  socket: Socket;
  deviceId: string;
  received: Received[];
  /** The next event (after `from`) that matches, within the deadline. */
  next: (event: string, match?: (m: Record<string, unknown>) => boolean) => Promise<Record<string, unknown>>;
  send: (
    event: string,
    extra?: Record<string, unknown>,
    recipient?: string[],
  ) => Promise<{ error: ZoneAckError | null; response?: ZoneAckResponse }>;
  emit: (event: string, extra?: Record<string, unknown>, recipient?: string[]) => void;
  hello: (records?: Partial<Records> & { previousDeviceIds?: string[] }) => Promise<void>;
}

interface Records {
  zoneState: ZoneState;
  queueState: QueueState;
  deviceState: DeviceState;
}

function zoneState(version: number): ZoneState {
  return { ...initialZoneState(), version };
}

function deviceState(deviceId: string, version = 1): DeviceState {
  return { version, deviceId, name: `Player ${deviceId}`, isActive: false, type: DeviceType.NATIVE };
}

function base(type: string, deviceId: string, recipient: string[] = [], zoneId = ZONE) {
  return { type, protocolVersion: ZONE_PROTOCOL_VERSION, zoneId, deviceId, recipient, stateUpdateId: Date.now() };
}

function waitUntil<T>(check: () => T | undefined, what: string): Promise<T> {
  return new Promise((resolve, reject) => {
    const deadline = setTimeout(() => {
      clearInterval(poll);
      reject(new Error(`no ${what} within ${DEADLINE_MS} ms`));
    }, DEADLINE_MS);
    const poll = setInterval(() => {
      const found = check();
      if (found !== undefined) {
        clearTimeout(deadline);
        clearInterval(poll);
        resolve(found);
      }
    }, 5);
  });
}

async function connect(deviceId: string, auth: Record<string, unknown> = {}): Promise<Client> {
  const socket = io(`${service.origin}${ZONE_NAMESPACE}`, {
    transports: ['websocket'],
    reconnection: false,
    autoConnect: false,
    auth: { zoneId: ZONE, deviceId, accessToken: token, ...auth },
  });
  open.push(socket);
  const received: Received[] = [];
  socket.onAny((event: string, message: Record<string, unknown>) => received.push({ event, message }));
  let cursor = 0;
  const next: Client['next'] = (event, match = () => true) =>
    waitUntil(() => {
      for (let i = cursor; i < received.length; i++) {
        if (received[i].event === event && match(received[i].message)) {
          cursor = i + 1;
          return received[i].message;
        }
      }
      return undefined;
    }, `"${event}" for ${deviceId}`);
  const send: Client['send'] = (event, extra = {}, recipient = []) =>
    new Promise((resolve, reject) => {
      socket
        .timeout(DEADLINE_MS)
        .emit(
          event,
          { ...base(event, deviceId, recipient), ...extra },
          (timeout: Error | null, error: ZoneAckError | null, response?: ZoneAckResponse) =>
            timeout ? reject(timeout) : resolve({ error, response }),
        );
    });
  const emit: Client['emit'] = (event, extra = {}, recipient = []) =>
    void socket.emit(event, { ...base(event, deviceId, recipient), ...extra });
  const client: Client = {
    socket,
    deviceId,
    received,
    next,
    send,
    emit,
    hello: async (records = {}) => {
      const answer = await send(MessageType.HELLO, {
        zoneState: zoneState(0),
        queueState: { version: 0, queue: [] },
        deviceState: deviceState(deviceId),
        previousDeviceIds: [],
        ...records,
      });
      expect(answer.error).toBeNull();
    },
  };
  await new Promise<void>((resolve, reject) => {
    socket.once('connect', () => resolve());
    socket.once('connect_error', (error) => reject(error));
    socket.connect();
  });
  await next(MessageType.ACK);
  return client;
}

async function refusal(auth: Record<string, unknown>): Promise<string> {
  try {
    await connect('refused-device', auth);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error('the connection was accepted');
}

beforeEach(async () => {
  await control(service, '/reset');
  token = (await signIn(service)).accessToken;
});

afterEach(() => {
  for (const socket of open.splice(0)) socket.disconnect();
});

describe('connection', () => {
  it('sends ack from the server after the connection is accepted', async () => {
    const a = await connect('device-a');
    expect(a.received[0]).toEqual({
      event: MessageType.ACK,
      message: expect.objectContaining({ type: 'ack', zoneId: ZONE, deviceId: SERVER_DEVICE_ID, recipient: [] }),
    });
  });

  it('accepts a second user of the same account', async () => {
    token = (await signIn(service, 'staff@velmora.test')).accessToken;
    await connect('staff-device');
  });

  it("refuses a bad or expired token, another account's zone, an unknown zone and a missing field", async () => {
    expect(await refusal({ accessToken: 'not-a-token' })).toMatch(/token/);
    await control(service, '/token-lifetime', { seconds: 0 });
    const expired = (await signIn(service)).accessToken;
    await control(service, '/token-lifetime', { seconds: 3600 });
    expect(await refusal({ accessToken: expired })).toMatch(/expired/);
    const other = (await signIn(service, OTHER)).accessToken;
    expect(await refusal({ accessToken: other })).toMatch(/another account/);
    expect(await refusal({ zoneId: 'zone-nowhere' })).toMatch(/not found/);
    expect(await refusal({ deviceId: '' })).toMatch(/deviceId/);
  });
});

describe('messages', () => {
  it("acknowledges with the server's time and relays the message unchanged to the other devices", async () => {
    const a = await connect('device-a');
    const b = await connect('device-b');
    const before = Date.now();
    const sent = { ...base(MessageType.SEEK, 'device-a'), positionMs: 42_000 };
    const answer = await new Promise<[ZoneAckError | null, ZoneAckResponse]>((resolve) =>
      a.socket.emit(MessageType.SEEK, sent, (error: ZoneAckError | null, response: ZoneAckResponse) =>
        resolve([error, response]),
      ),
    );
    const after = Date.now();
    expect(answer[0]).toBeNull();
    expect(answer[1].timestamp).toBeGreaterThanOrEqual(before);
    expect(answer[1].timestamp).toBeLessThanOrEqual(after);
    expect(await b.next(MessageType.SEEK)).toEqual(sent);
    expect(a.received.some((r) => r.event === MessageType.SEEK)).toBe(false);
  });

  it('relays unacknowledged messages too, and a recipient list reaches only those devices', async () => {
    const a = await connect('device-a');
    const b = await connect('device-b');
    const c = await connect('device-c');
    a.emit(MessageType.PLAYLIST_PLAYED, { playlistId: 'playlist-01' });
    expect((await b.next(MessageType.PLAYLIST_PLAYED)).playlistId).toBe('playlist-01');
    expect((await a.send(MessageType.PAUSE, {}, ['device-c'])).error).toBeNull();
    expect((await c.next(MessageType.PAUSE)).recipient).toEqual(['device-c']);
    // Messages reach a socket in order: once b has the next broadcast, it would have had the pause.
    await a.send(MessageType.NEXT);
    await b.next(MessageType.NEXT);
    expect(b.received.some((r) => r.event === MessageType.PAUSE)).toBe(false);
  });

  it('refuses a message that names another device or zone, and relays nothing of it', async () => {
    const a = await connect('device-a');
    const b = await connect('device-b');
    const spoofed = await new Promise<ZoneAckError | null>((resolve) =>
      a.socket.emit(MessageType.PLAY, base(MessageType.PLAY, 'device-b'), (error: ZoneAckError | null) =>
        resolve(error),
      ),
    );
    expect(spoofed?.message).toMatch(/another device/);
    const elsewhere = await new Promise<ZoneAckError | null>((resolve) =>
      a.socket.emit(
        MessageType.PLAY,
        base(MessageType.PLAY, 'device-a', [], 'zone-treatment'),
        (error: ZoneAckError | null) => resolve(error),
      ),
    );
    expect(elsewhere?.message).toMatch(/another zone/);
    const broken = await new Promise<ZoneAckError | null>((resolve) =>
      a.socket.emit(MessageType.PLAY, { type: 'queue:play' }, (error: ZoneAckError | null) => resolve(error)),
    );
    expect(broken?.message).toMatch(/Bad message/);
    const badRecords = await a.send(MessageType.NOTIFY, {
      zoneState: { ...zoneState(5), volume: 3 },
      queueState: { version: 0, queue: [] },
      deviceState: deviceState('device-a'),
    });
    expect(badRecords.error?.message).toMatch(/zoneState/);
    await a.send(MessageType.NEXT);
    await b.next(MessageType.NEXT);
    expect(b.received.map((r) => r.event)).not.toContain(MessageType.PLAY);
    expect(b.received.map((r) => r.event)).not.toContain(MessageType.NOTIFY);
  });

  it('records what the sockets sent, and pushes a test message to every socket of the zone', async () => {
    await control(service, '/zone-messages', undefined, 'DELETE');
    const a = await connect('device-a');
    const b = await connect('device-b');
    await a.send(MessageType.PLAY);
    b.emit(MessageType.SONG_STARTED, { songStart: { playlistId: '', songId: 'song-01', playRequestId: 7 } });
    // Acknowledged after the emit before it: by then the server has both.
    await b.send(MessageType.NEXT);
    const pushed = await control(service, `/zones/${ZONE}/push`, {
      event: 'queue:pause',
      payload: { type: 'queue:pause', note: 'from a test' },
    });
    expect(pushed.body).toEqual({ ok: true, sockets: 2 });
    expect((await a.next(MessageType.PAUSE)).note).toBe('from a test');
    expect((await b.next(MessageType.PAUSE)).note).toBe('from a test');
    const log = (await control(service, '/zone-messages', undefined, 'GET')).body as RecordedZoneMessage[];
    expect(log.map((m) => [m.deviceId, m.event, m.acknowledged])).toEqual([
      ['device-a', MessageType.PLAY, true],
      ['device-b', MessageType.SONG_STARTED, false],
      ['device-b', MessageType.NEXT, true],
    ]);
  });
});

describe("the device list's last communication (test control)", () => {
  it('is set for a connected device and sent to the zone; an unknown device is refused', async () => {
    const a = await connect('device-a');
    await a.hello();
    await a.next(MessageType.SYNC_DEVICES);
    const old = Date.now() - 5 * 60_000;
    const set = await control(service, `/zones/${ZONE}/devices/device-a/last-communication`, { stateUpdateId: old });
    expect(set.body).toEqual({ ok: true });
    const list = await a.next(MessageType.SYNC_DEVICES);
    expect(
      (list.devices as { deviceId: string; lastCommunicationStateUpdateId?: number }[]).find(
        (d) => d.deviceId === 'device-a',
      )?.lastCommunicationStateUpdateId,
    ).toBe(old);
    await expect(
      control(service, `/zones/${ZONE}/devices/nobody/last-communication`, { stateUpdateId: old }),
    ).rejects.toThrow(/404/);
  });
});

describe('records', () => {
  const newer: Partial<Records> = {
    zoneState: {
      ...zoneState(5000),
      playStatus: PlayStatus.PAUSED,
      context: { type: ContextType.PLAYLIST, id: 'playlist-01' },
    },
    queueState: {
      version: 5000,
      queue: [
        { id: 'song-01', type: QueueItemType.SONG },
        { id: 'song-02', type: QueueItemType.SONG },
      ],
    },
  };

  it('answers a hello with older records by queue:sync to that device alone', async () => {
    const a = await connect('device-a');
    await a.hello({ ...newer, deviceState: { ...deviceState('device-a'), isActive: true, activeAt: 1000 } });
    const b = await connect('device-b');
    await b.hello();
    const sync = (await b.next(MessageType.SYNC)) as unknown as SyncMessage;
    expect(sync.zoneState).toEqual(newer.zoneState);
    expect(sync.queueState).toEqual(newer.queueState);
    expect(sync.devices.map((d) => d.deviceId).sort()).toEqual(['device-a', 'device-b']);
    expect(sync.recipient).toEqual(['device-b']);
    expect(sync.deviceId).toBe(SERVER_DEVICE_ID);
    // Newer than the zone's version, so the client does not drop it.
    expect(sync.stateUpdateId).toBeGreaterThan(5000);
    // a's hello carried the newest records and made it the zone's active
    // device: a gets no queue:sync.
    await b.send(MessageType.NEXT);
    await a.next(MessageType.NEXT);
    expect(a.received.map((r) => r.event)).not.toContain(MessageType.SYNC);
  });

  it('answers every hello by queue:sync while no device of the zone is active', async () => {
    // Up-to-date records, but nobody plays the zone: the device learns that
    // it may take the zone on connect.
    const a = await connect('device-a');
    await a.hello();
    const sync = (await a.next(MessageType.SYNC)) as unknown as SyncMessage;
    expect(sync.recipient).toEqual(['device-a']);
    expect(sync.devices.map((d) => [d.deviceId, d.isActive])).toEqual([['device-a', false]]);
    expect(sync.deviceState).toBeUndefined();
    // Once a device is active, an up-to-date hello is not answered.
    expect((await a.send(MessageType.ACTIVATE, {}, ['device-a'])).error).toBeNull();
    await a.next(MessageType.ACTIVATE);
    const b = await connect('device-b');
    await b.hello();
    await b.send(MessageType.NEXT);
    await a.next(MessageType.NEXT);
    expect(b.received.map((r) => r.event)).not.toContain(MessageType.SYNC);
  });

  it('takes newer records from notify, and keeps them for devices that connect later', async () => {
    const a = await connect('device-a');
    await a.hello();
    expect((await a.send(MessageType.NOTIFY, { ...newer, deviceState: deviceState('device-a') })).error).toBeNull();
    const b = await connect('device-b');
    await b.hello({ zoneState: zoneState(10) });
    expect(((await b.next(MessageType.SYNC)) as unknown as SyncMessage).queueState).toEqual(newer.queueState);
  });

  it('sends device:sync to the zone when a device joins, renames itself or leaves', async () => {
    const a = await connect('device-a');
    await a.hello();
    const joined = async (ids: string[]) =>
      await a.next(
        MessageType.SYNC_DEVICES,
        (m) =>
          JSON.stringify((m as unknown as SyncDevicesMessage).devices.map((d) => d.deviceId).sort()) ===
          JSON.stringify(ids),
      );
    await joined(['device-a']);
    const b = await connect('device-b');
    await b.hello();
    await joined(['device-a', 'device-b']);
    await b.send(MessageType.NOTIFY, {
      zoneState: zoneState(0),
      queueState: { version: 0, queue: [] },
      deviceState: { ...deviceState('device-b', 2), name: 'Hall' },
    });
    await a.next(MessageType.SYNC_DEVICES, (m) =>
      (m as unknown as SyncDevicesMessage).devices.some((d) => d.name === 'Hall'),
    );
    // A device that heard from another keeps the same version, but the others learn it is alive.
    await b.send(MessageType.NOTIFY, {
      zoneState: zoneState(0),
      queueState: { version: 0, queue: [] },
      deviceState: {
        ...deviceState('device-b', 2),
        name: 'Hall',
        lastCommunicationStateUpdateId: 777,
        lastCommunicationDeviceId: 'device-a',
      },
    });
    await a.next(MessageType.SYNC_DEVICES, (m) =>
      (m as unknown as SyncDevicesMessage).devices.some((d) => d.lastCommunicationStateUpdateId === 777),
    );
    b.socket.disconnect();
    await joined(['device-a']);
  });
});

describe('activation', () => {
  const activeIds = (m: Record<string, unknown>) =>
    (m as unknown as SyncDevicesMessage).devices.filter((d) => d.isActive).map((d) => d.deviceId);

  it('carries out a device activating itself, then hands the active role over', async () => {
    const a = await connect('device-a');
    const b = await connect('device-b');
    await a.hello();
    await b.hello();

    expect((await a.send(MessageType.ACTIVATE, {}, ['device-a'])).error).toBeNull();
    const selfActivation = await a.next(MessageType.ACTIVATE);
    expect(selfActivation).toMatchObject({ deviceId: SERVER_DEVICE_ID, recipient: ['device-a'] });
    await a.next(MessageType.SYNC_DEVICES, (m) => activeIds(m).join() === 'device-a');
    await b.next(MessageType.SYNC_DEVICES, (m) => activeIds(m).join() === 'device-a');

    expect((await a.send(MessageType.ACTIVATE, {}, ['device-b'])).error).toBeNull();
    await b.next(MessageType.ACTIVATE);
    await a.next(MessageType.DEACTIVATE);
    const after = (await a.next(
      MessageType.SYNC_DEVICES,
      (m) => activeIds(m).join() === 'device-b',
    )) as unknown as SyncDevicesMessage;
    const order = a.received.map((r) => r.event);
    expect(order.lastIndexOf(MessageType.DEACTIVATE)).toBeLessThan(order.lastIndexOf(MessageType.SYNC_DEVICES));
    const newB = after.devices.find((d) => d.deviceId === 'device-b')!;
    expect(newB.activeAt).toBeGreaterThan(0);
    expect(b.received.map((r) => r.event)).not.toContain(MessageType.DEACTIVATE);
  });

  it('refuses to activate a device that is not connected', async () => {
    const a = await connect('device-a');
    await a.hello();
    const answer = await a.send(MessageType.ACTIVATE, {}, ['device-nowhere']);
    expect(answer.error?.message).toMatch(/not connected/);
  });

  it('leaves one active device when two claim it: the one activated last', async () => {
    const a = await connect('device-a');
    const b = await connect('device-b');
    await a.hello({ deviceState: { ...deviceState('device-a'), isActive: true, activeAt: 1000 } });
    await b.hello({ deviceState: { ...deviceState('device-b'), isActive: true, activeAt: 2000 } });
    await a.next(MessageType.DEACTIVATE);
    await b.next(MessageType.SYNC_DEVICES, (m) => activeIds(m).join() === 'device-b');
  });
});

describe('zone controls', () => {
  const newer: Partial<Records> = {
    zoneState: { ...zoneState(7000), playStatus: PlayStatus.PLAYING, repeat: RepeatMode.SONG },
    queueState: { version: 7000, queue: [{ id: 'song-03', type: QueueItemType.SONG }] },
  };

  it("answers the zone's records and the devices connected to it", async () => {
    expect((await control(service, `/zones/${ZONE}/records`, undefined, 'GET')).body).toEqual({
      zoneState: zoneState(0),
      queueState: { version: 0, queue: [] },
      devices: [],
    });
    const a = await connect('device-a');
    await a.hello({ ...newer, deviceState: deviceState('device-a') });
    const records = (await control(service, `/zones/${ZONE}/records`, undefined, 'GET')).body;
    expect(records).toEqual({ ...newer, devices: [deviceState('device-a')] });
    const unknown = await call(`${service.origin}/__test__/zones/zone-nowhere/records`);
    expect(unknown.status).toBe(404);
  });

  it("ends the zone's connections from the server's side", async () => {
    const a = await connect('device-a');
    const other = await connect('device-b');
    const ended = new Promise<string>((resolve) => a.socket.once('disconnect', resolve));
    expect((await control(service, `/zones/${ZONE}/disconnect`)).body).toEqual({ ok: true, sockets: 2 });
    expect(await ended).toBe('io server disconnect');
    expect(other.socket.connected).toBe(false);
  });

  it('answers the stored records after a restart, with no device connected', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'velmora-service-'));
    try {
      const first = await startService({ dataDir });
      const accessToken = (await signIn(first)).accessToken;
      const socket = io(`${first.origin}${ZONE_NAMESPACE}`, {
        transports: ['websocket'],
        reconnection: false,
        auth: { zoneId: ZONE, deviceId: 'device-a', accessToken },
      });
      open.push(socket);
      await new Promise((resolve) => socket.once(MessageType.ACK, resolve));
      const answer = await new Promise<ZoneAckError | null>((resolve) =>
        socket.emit(
          MessageType.HELLO,
          {
            ...base(MessageType.HELLO, 'device-a'),
            ...newer,
            deviceState: deviceState('device-a'),
            previousDeviceIds: [],
          },
          resolve,
        ),
      );
      expect(answer).toBeNull();
      expect(await first.stop()).toBe(0);

      const second = await startService({ dataDir });
      try {
        expect((await control(second, `/zones/${ZONE}/records`, undefined, 'GET')).body).toEqual({
          ...newer,
          devices: [],
        });
      } finally {
        expect(await second.stop()).toBe(0);
      }
    } finally {
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
