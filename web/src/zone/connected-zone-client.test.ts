// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ContextType,
  DeviceType,
  MessageType,
  PlayStatus,
  RepeatMode,
  ShuffleMode,
  SongAction,
  type DeviceState,
  type QueueItem,
  type ZoneMessage,
  type ZoneState,
} from '../shared/records';
import { CommandType, ConnectedZoneClient, VOLUME_TOO_HIGH, createConnectedZoneClient } from './connected-zone-client';
import { PlayerEventType } from './zone-client-ports';
import { idempotencyKey } from './zone-player-events';
import { CLOSED_BEFORE_START, NOT_STARTED, START_WAIT_MS } from './start-gate';
import { makeRig, playing, playlistContext, songItems, type Rig } from '../testing/zone-test-support';

const T0 = 1_700_000_000_000;

let rigs: Rig[] = [];
// A rig whose client has a socket that never reaches a server: emitted
// messages wait in the socket's buffer and are observed through `emitted`.
async function connectedRig(options: Parameters<typeof makeRig>[0] = {}) {
  const rig = makeRig({ isOnline: false, ...options });
  rigs.push(rig);
  const emitted: ZoneMessage[] = [];
  const emit = rig.client.emit.bind(rig.client);
  vi.spyOn(rig.client, 'emit').mockImplementation((message) => {
    emitted.push(message);
    emit(message);
  });
  await rig.client.connect({ accessToken: 'token' });
  return { ...rig, emitted };
}

const ofType = (messages: ZoneMessage[], type: string) => messages.filter((m) => m.type === type);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  for (const rig of rigs) await rig.client.disconnect();
  rigs = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function message(fields: Partial<ZoneMessage> & { type: string }): ZoneMessage {
  return {
    protocolVersion: '0.0.1',
    zoneId: 'zone-1',
    deviceId: 'other',
    recipient: [],
    stateUpdateId: T0 + 1000,
    ...fields,
  } as ZoneMessage;
}

describe('received messages are filtered in order', () => {
  it.each([
    ['from this device', { deviceId: 'me' }, true, 'Ignoring message originating from self'],
    ['for another zone', { zoneId: 'zone-2' }, true, 'Ignoring message for different zone: zone-2'],
    ['for other recipients', { recipient: ['someone'] }, true, 'Ignoring message not intended for this device'],
    ['as old as the zone', { stateUpdateId: T0 }, true, `Ignoring message with old stateUpdateId: ${T0}`],
    ['older than the zone', { stateUpdateId: T0 - 1 }, true, `Ignoring message with old stateUpdateId: ${T0 - 1}`],
    [
      'a play while inactive',
      {},
      false,
      'Ignoring message for inactive device as it is not an Activate, Sync or Sync Devices message',
    ],
  ])('drops a message %s', async (_name, fields, active, log) => {
    const rig = await connectedRig();
    rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: active });
    rig.client.updateZoneState({ ...rig.client.zoneState, version: T0 });
    await rig.client.handleMessage(message({ type: MessageType.PLAY, ...fields }));
    expect(console.debug).toHaveBeenCalledWith(log, expect.anything());
    expect(rig.player.calls).toEqual([]);
  });

  it('notes an accepted message before the inactive filter, without a new device version', async () => {
    const rig = await connectedRig();
    rig.client.updateDeviceState({ ...rig.client.deviceState, version: 7 });
    await rig.client.handleMessage(message({ type: MessageType.PLAY, stateUpdateId: T0 + 5 }));
    expect(rig.client.deviceState).toMatchObject({
      version: 7,
      lastCommunicationStateUpdateId: T0 + 5,
      lastCommunicationDeviceId: 'other',
    });
  });

  it('takes a whole sync on an inactive device', async () => {
    const rig = await connectedRig();
    const zoneState = { ...rig.client.zoneState, version: T0 + 500, playingQueueIndex: 9, context: playlistContext() };
    await rig.client.handleMessage(
      message({
        type: MessageType.SYNC,
        zoneState,
        queueState: { version: T0 + 500, queue: songItems('a', 'b') },
        devices: [],
      }),
    );
    expect(rig.client.zoneState.playingQueueIndex).toBe(1);
    expect(rig.client.queueState.queue.map((i) => i.id)).toEqual(['a', 'b']);
    expect(rig.player.loads()).toEqual(['b']);
  });

  it.each([MessageType.VOLUME_UP, MessageType.VOLUME_DOWN, MessageType.ERROR])('%s changes nothing', async (type) => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b']);
    const before = { ...rig.client.zoneState };
    await rig.client.handleMessage(message({ type, stateUpdateId: rig.client.now() + 1 }));
    expect(rig.client.zoneState).toEqual(before);
    expect(console.debug).toHaveBeenCalledWith('Unknown message type for message:', expect.anything());
  });
});

describe('commits and versions', () => {
  it('stamps committed changes with server time and leaves position updates unversioned', async () => {
    const rig = await connectedRig({ clock: () => Date.now() });
    (rig.client as unknown as { channel: { serverTimeDelta: number } }).channel.serverTimeDelta = 60_000;
    rig.client.commitZoneState({ repeat: RepeatMode.OFF });
    expect(rig.client.zoneState.version).toBe(T0 + 60_000);
    vi.advanceTimersByTime(10);
    rig.client.setPosition(1234);
    expect(rig.client.zoneState).toMatchObject({ version: T0 + 60_000, positionMeasuredAt: T0 + 60_010 });
  });

  it('gives every committed change a newer version, even several within one millisecond', async () => {
    const rig = await connectedRig({ clock: () => Date.now() });
    const notified: number[] = [];
    rig.client.commitZoneState({ playStatus: PlayStatus.LOADING });
    notified.push(rig.client.zoneState.version);
    rig.client.commitZoneState({ playStatus: PlayStatus.PLAYING });
    notified.push(rig.client.zoneState.version);
    rig.client.updateQueueState({ version: 0, queue: songItems('a') });
    await rig.client.handleUpdateQueue(songItems('x'), undefined, undefined);
    await rig.client.handleUpdateQueue(songItems('x', 'y'), undefined, undefined);
    expect(notified).toEqual([T0, T0 + 1]);
    expect(rig.client.queueState.version).toBe(T0 + 1);
    vi.advanceTimersByTime(50);
    rig.client.commitZoneState({ repeat: RepeatMode.OFF });
    expect(rig.client.zoneState.version).toBe(T0 + 50);
  });

  it('drops a remote update whose stateUpdateId equals the zone version', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b', 'c']);
    const version = rig.client.zoneState.version;
    await rig.client.handleMessage(message({ type: MessageType.NEXT, stateUpdateId: version }));
    expect(rig.client.zoneState.playingQueueIndex).toBe(0);
    await rig.client.handleMessage(message({ type: MessageType.NEXT, stateUpdateId: version + 1 }));
    expect(rig.client.zoneState.playingQueueIndex).toBe(1);
  });

  it('changes nothing on a remote queue update while the queue is empty', async () => {
    const rig = await connectedRig();
    rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
    const before = { zone: { ...rig.client.zoneState }, queue: { ...rig.client.queueState } };
    await rig.client.handleMessage(
      message({ type: MessageType.UPDATE_QUEUE, queueState: { version: T0 + 900, queue: songItems('x') } }),
    );
    expect(rig.client.zoneState).toEqual(before.zone);
    expect(rig.client.queueState).toEqual(before.queue);
  });

  it('leaves the index at -1 when the new queue lacks the current item, and next then plays the first', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b', 'c'], 1, RepeatMode.OFF);
    await rig.client.handleUpdateQueue(songItems('x', 'y'), undefined, undefined);
    expect(rig.client.zoneState.playingQueueIndex).toBe(-1);
    await rig.client.handleNext();
    expect(rig.player.loads()).toEqual(['x']);
  });
});

describe('next and previous', () => {
  it.each([
    ['next, middle', 'next', RepeatMode.OFF, 1, 'c', false],
    ['next, repeat song', 'next', RepeatMode.SONG, 1, 'b', true],
    ['next, last with repeat queue', 'next', RepeatMode.QUEUE, 3, 'a', false],
    ['previous, middle', 'previous', RepeatMode.QUEUE, 2, 'b', false],
    ['previous, repeat song', 'previous', RepeatMode.SONG, 2, 'c', true],
    ['previous, first with repeat off', 'previous', RepeatMode.OFF, 0, 'a', true],
    ['previous, first with repeat queue', 'previous', RepeatMode.QUEUE, 0, 'd', false],
  ])('%s', async (_name, op, repeat, index, expected, repeated) => {
    const rig = await connectedRig({ isOnline: true });
    await playing(rig, ['a', 'b', 'c', 'd'], index, repeat);
    rig.services.actions = [];
    await (op === 'next' ? rig.client.handleNext() : rig.client.handlePrevious());
    expect(rig.player.calls).toEqual([['load', expected, 0, true]]);
    const actions = rig.services.actions.map((a) => a.action);
    expect(actions.includes(SongAction.REPEAT)).toBe(repeated);
    expect(actions).toContain(op === 'next' ? SongAction.NEXT : SongAction.PREVIOUS);
  });

  it('stops the zone after the last item with repeat off', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b'], 1, RepeatMode.OFF);
    rig.client.updateZoneState({ ...rig.client.zoneState, playStatus: PlayStatus.PLAYING, positionMs: 4000 });
    await rig.client.handleNext();
    expect(rig.player.calls).toEqual([['stop']]);
    expect(rig.client.zoneState).toMatchObject({ playStatus: PlayStatus.STOPPED, positionMs: 0 });
  });

  it('posts NEXT for the left item with its stored position', async () => {
    const rig = await connectedRig({ isOnline: true });
    await playing(rig, ['a', 'b']);
    rig.client.updateZoneState({ ...rig.client.zoneState, positionMs: 42_500 });
    rig.services.actions = [];
    await rig.client.handleNext();
    expect(rig.services.actions).toEqual([
      expect.objectContaining({ songId: 'a', action: SongAction.NEXT, timestampInSeconds: 42, userId: 'user-1' }),
    ]);
  });

  const backup = (id: string): QueueItem => ({ id, type: 1, removeAfterPlayback: true });
  it.each([
    ['first', [backup('bk'), ...songItems('a', 'b')], 0, RepeatMode.QUEUE, ['a', 'b'], 'a'],
    ['in the middle', [...songItems('a'), backup('bk'), ...songItems('b')], 1, RepeatMode.OFF, ['a', 'b'], 'b'],
    ['last, repeat queue', [...songItems('a', 'b'), backup('bk')], 2, RepeatMode.QUEUE, ['a', 'b'], 'a'],
  ])(
    'removes a played backup item (%s) and plays the item now at its place',
    async (_name, queue, index, repeat, left, next) => {
      const rig = await connectedRig();
      rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
      await rig.client.handleInit(playlistContext(), { version: 1, queue }, true, index, repeat, ShuffleMode.OFF);
      rig.player.calls = [];
      await rig.client.handleNext();
      expect(rig.client.queueState.queue.map((i) => i.id)).toEqual(left);
      expect(rig.player.loads()).toEqual([next]);
      expect(rig.client.queueState.queue[rig.client.zoneState.playingQueueIndex].id).toBe(next);
    },
  );

  it('stops after a played backup item that was last with repeat off', async () => {
    const rig = await connectedRig();
    rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
    const queue = [...songItems('a'), backup('bk')];
    await rig.client.handleInit(playlistContext(), { version: 1, queue }, true, 1, RepeatMode.OFF, ShuffleMode.OFF);
    rig.client.updateZoneState({ ...rig.client.zoneState, playStatus: PlayStatus.PLAYING });
    rig.player.calls = [];
    await rig.client.handleNext();
    expect(rig.client.queueState.queue.map((i) => i.id)).toEqual(['a']);
    expect(rig.player.calls).toEqual([['stop']]);
  });
});

describe('shuffle', () => {
  it('keeps the current item at its index when turned on', async () => {
    const rig = await connectedRig({ random: () => 0.3 });
    await playing(rig, ['a', 'b', 'c', 'd', 'e', 'f'], 3);
    await rig.client.handleShuffle(ShuffleMode.ON);
    const ids = rig.client.queueState.queue.map((i) => i.id);
    expect(ids[3]).toBe('d');
    expect(ids).not.toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    expect([...ids].sort()).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    expect(rig.client.zoneState).toMatchObject({ shuffle: ShuffleMode.ON, playingQueueIndex: 3 });
  });

  it('turns off offline without touching the order', async () => {
    const rig = await connectedRig({ isOnline: false });
    await playing(rig, ['c', 'a', 'b']);
    rig.client.updateZoneState({ ...rig.client.zoneState, shuffle: ShuffleMode.ON });
    await rig.client.handleShuffle(ShuffleMode.OFF);
    expect(rig.client.zoneState.shuffle).toBe(ShuffleMode.OFF);
    expect(rig.client.queueState.queue.map((i) => i.id)).toEqual(['c', 'a', 'b']);
  });

  it.each([
    ['a playlist', playlistContext('pl-1'), ['c', 'a', 'x', 'b'], 0, ['c', 'a', 'b', 'x']],
    [
      'a playlist, current item kept at its place',
      playlistContext('pl-1'),
      ['c', 'x', 'a', 'b'],
      2,
      ['c', 'b', 'a', 'x'],
    ],
    ['the favourites', { type: ContextType.FAVOURITES, id: 'favourites' }, ['s2', 'x', 'p1'], 0, ['s2', 'p1', 'x']],
  ])(
    'turned off online for %s keeps the shuffled context songs and moves added songs last',
    async (_n, context, queue, index, expected) => {
      const rig = await connectedRig({ isOnline: true });
      rig.services.playlists.set('pl-1', ['a', 'b', 'c']);
      rig.services.playlists.set('fav-pl', ['p1']);
      rig.services.favouritePlaylistIds = ['fav-pl'];
      rig.services.favouriteSongIds = ['s2'];
      rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
      await rig.client.handleInit(
        context,
        { version: 1, queue: songItems(...queue) },
        true,
        index,
        RepeatMode.QUEUE,
        ShuffleMode.ON,
      );
      await rig.client.handleShuffle(ShuffleMode.OFF);
      expect(rig.client.queueState.queue.map((i) => i.id)).toEqual(expected);
      expect(rig.client.zoneState).toMatchObject({ shuffle: ShuffleMode.OFF, playingQueueIndex: index });
    },
  );
});

// Stored records of a zone this device was playing when the program closed.
function storeActiveZone(rig: Rig, zone: Partial<ZoneState>) {
  rig.storage.device = { version: 3, deviceId: 'me', name: 'Bar', isActive: true, type: DeviceType.NATIVE };
  rig.storage.queue = { version: 5, queue: songItems('a', 'b') };
  rig.storage.zone = { ...rig.client.zoneState, version: 5, context: playlistContext(), ...zone };
}

describe('commands given before the client is up', () => {
  const storedPausedZone = (rig: Rig) =>
    storeActiveZone(rig, { playStatus: PlayStatus.PAUSED, positionMs: 3000, positionMeasuredAt: T0 - 1000 });

  it.each([
    ['restored active', true],
    ['taking the zone on play', false],
  ])('keeps a Play pressed before connect and plays once the records are restored (%s)', async (_name, stored) => {
    const rig = makeRig({ isOnline: false });
    rigs.push(rig);
    if (stored) storedPausedZone(rig);
    else rig.storage.queue = { version: 5, queue: songItems('a') };
    const pressed = rig.client.play();
    await vi.advanceTimersByTimeAsync(0);
    expect(rig.player.calls).toEqual([]);

    await rig.client.connect({ accessToken: 'token' });
    await pressed;
    expect(rig.player.calls.at(-1)).toEqual(['play']);
    expect(rig.client.isActive).toBe(true);
    expect(rig.client.zoneState.playStatus).toBe(PlayStatus.PLAYING);
    // The paused zone is restored where it stood, then the press plays it.
    if (stored) expect(rig.player.calls[0]).toEqual(['load', 'a', 3000, false]);
  });

  it('carries out several early commands in the order given', async () => {
    const rig = makeRig({ isOnline: false });
    rigs.push(rig);
    storedPausedZone(rig);
    const pressed = [rig.client.play(), rig.client.next(), rig.client.pause()];
    await rig.client.connect({ accessToken: 'token' });
    await Promise.all(pressed);
    expect(rig.player.calls.map((call) => call[0])).toEqual(['load', 'play', 'load', 'pause']);
    expect(rig.client.zoneState).toMatchObject({ playStatus: PlayStatus.PAUSED, playingQueueIndex: 1 });
  });

  it.each([
    ['is never connected', async () => vi.advanceTimersByTimeAsync(START_WAIT_MS), NOT_STARTED],
    ['is disconnected first', async (rig: Rig) => rig.client.disconnect(), CLOSED_BEFORE_START],
  ])('fails a held command when the client %s, so that it can be told', async (_name, end, reason) => {
    const rig = makeRig({ isOnline: true, activateOnPlay: false });
    rigs.push(rig);
    if (reason === CLOSED_BEFORE_START) {
      // Connected, then the connection is taken down while its restore runs.
      let release = () => {};
      rig.storage.getDeviceState = () => new Promise((resolve) => (release = () => resolve(null)));
      void rig.client.connect({ accessToken: 'token' });
      const outcome = rig.client.play().catch((error: Error) => error.message);
      await end(rig);
      release();
      expect(await outcome).toBe(reason);
    } else {
      const outcome = rig.client.play().catch((error: Error) => error.message);
      await end(rig);
      expect(await outcome).toBe(reason);
    }
    expect(rig.player.calls).not.toContainEqual(['play']);
  });
});

describe('restoring stored records', () => {
  it('reads device, queue and zone in that order and resumes a playing zone at its advanced position', async () => {
    const rig = makeRig({ isOnline: false });
    rigs.push(rig);
    storeActiveZone(rig, {
      playStatus: PlayStatus.PLAYING,
      playingQueueIndex: 1,
      positionMs: 10_000,
      positionMeasuredAt: T0 - 4000,
    });
    const seen: string[] = [];
    rig.client.setDeviceStateCallback(() => seen.push('device'));
    rig.client.setQueueStateCallback(() => seen.push('queue'));
    rig.client.setZoneStateCallback(() => seen.push('zone'));
    await rig.client.hydrateFromStoredState();
    expect(rig.storage.reads).toEqual(['device', 'queue', 'zone']);
    expect(seen.slice(0, 3)).toEqual(['device', 'queue', 'zone']);
    expect(rig.client.deviceState.name).toBe('Bar');
    expect(rig.player.calls[0]).toEqual(['load', 'b', 14_000, true]);
  });

  it.each([
    [PlayStatus.PAUSED, false],
    [PlayStatus.LOADING, true],
  ])('resumes status %i with autoplay %s at the stored position', async (playStatus, autoplay) => {
    const rig = makeRig({ isOnline: false });
    rigs.push(rig);
    rig.storage.queue = { version: 5, queue: songItems('a') };
    rig.storage.zone = {
      ...rig.client.zoneState,
      playStatus,
      positionMs: 3000,
      positionMeasuredAt: T0 - 9000,
      context: playlistContext(),
    };
    await rig.client.hydrateFromStoredState();
    expect(rig.player.calls[0]).toEqual(['load', 'a', 3000, autoplay]);
  });

  it('calls every callback with the initial records when nothing is stored, and logs failed reads', async () => {
    const rig = makeRig();
    rigs.push(rig);
    rig.storage.getQueueState = () => Promise.reject(new Error('disk gone'));
    const seen: string[] = [];
    rig.client.setDeviceStateCallback(() => seen.push('device'));
    rig.client.setQueueStateCallback(() => seen.push('queue'));
    rig.client.setZoneStateCallback(() => seen.push('zone'));
    await rig.client.hydrateFromStoredState();
    expect(seen).toEqual(['device', 'queue', 'zone']);
    expect(console.debug).toHaveBeenCalledWith('Could not get Queue State: disk gone');
    expect(rig.player.calls).toEqual([]);
  });
});

describe('keeping the records on disk', () => {
  it('writes each new version of the zone record at once, and a burst of other changes once per record, 5 s after its first change, as it stands then', async () => {
    const rig = await connectedRig();
    rig.storage.writes = [];
    const zoneWrites = () => rig.storage.writes.filter(([k]) => k === 'zone');
    rig.client.commitZoneState({ repeat: RepeatMode.OFF });
    await vi.advanceTimersByTimeAsync(0);
    expect(rig.storage.writes).toEqual([['zone', expect.objectContaining({ repeat: RepeatMode.OFF })]]);
    vi.advanceTimersByTime(2000);
    rig.client.setPosition(7000);
    rig.client.setDeviceName('Lobby');
    rig.client.updateQueueState({ version: 1, queue: songItems('a') });
    rig.client.setPosition(8000);
    await vi.advanceTimersByTimeAsync(4999);
    expect(rig.storage.writes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(rig.storage.writes.map(([k]) => k).sort()).toEqual(['device', 'queue', 'zone', 'zone']);
    expect(zoneWrites()[1]).toEqual(['zone', expect.objectContaining({ repeat: RepeatMode.OFF, positionMs: 8000 })]);
    rig.client.commitZoneState({ repeat: RepeatMode.QUEUE });
    await vi.advanceTimersByTimeAsync(0);
    expect(zoneWrites()).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(zoneWrites()).toHaveLength(3);
  });

  it('logs a failed store and keeps the record in memory', async () => {
    const rig = await connectedRig();
    rig.storage.storeZoneState = () => Promise.reject(new Error('full'));
    rig.client.commitZoneState({ repeat: RepeatMode.OFF });
    await vi.advanceTimersByTimeAsync(5000);
    expect(console.error).toHaveBeenCalledWith('Could not store Zone State: full', expect.anything());
    expect(rig.client.zoneState.repeat).toBe(RepeatMode.OFF);
  });
});

describe('command operations', () => {
  it('refuses a volume above 1 and accepts 1', async () => {
    const rig = await connectedRig();
    rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
    await expect(rig.client.setVolume(1.01)).rejects.toThrow(VOLUME_TOO_HIGH);
    expect(rig.mixer.sets).toEqual([]);
    await rig.client.setVolume(1);
    expect(rig.mixer.sets).toEqual([1]);
    expect(rig.client.zoneState.volume).toBe(1);
  });

  it('drops the commands of an inactive offline device silently', async () => {
    const rig = await connectedRig({ activateOnPlay: false });
    const sends = vi.spyOn(rig.client, 'send');
    await rig.client.play();
    await rig.client.next();
    await rig.client.pause();
    expect(sends).toHaveBeenCalledTimes(3);
    expect(rig.player.calls).toEqual([]);
    expect(rig.client.isActive).toBe(false);
  });

  it('activates itself on play when no device is active, and plays here', async () => {
    const rig = await connectedRig();
    rig.client.updateZoneState({ ...rig.client.zoneState, context: playlistContext() });
    rig.client.updateQueueState({ version: 1, queue: songItems('a', 'b') });
    await rig.client.play();
    expect(rig.client.isActive).toBe(true);
    expect(rig.player.calls).toEqual([['load', 'a', 0, true], ['play']]);
  });

  it('does not activate on play when another device is active', async () => {
    const rig = await connectedRig();
    const other: DeviceState = { version: 1, deviceId: 'other', name: 'x', isActive: true, type: DeviceType.BROWSER };
    rig.client.handleSyncDevices({ ...message({ type: MessageType.SYNC_DEVICES }), devices: [other] } as never);
    await rig.client.play();
    expect(rig.client.isActive).toBe(false);
  });

  it('activates this device when asked to activate another one while offline', async () => {
    const rig = await connectedRig();
    await rig.client.activate('someone-else');
    expect(rig.client.isActive).toBe(true);
  });

  it('fails an acknowledged send that has no answer after the bounded time', async () => {
    const rig = await connectedRig({ isOnline: true, activateOnPlay: false, ackTimeout: 10_000 });
    const play = rig.client.play();
    const outcome = play.then(
      () => 'resolved',
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(9_999);
    let settledYet = false;
    void outcome.then(() => (settledYet = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settledYet).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('No acknowledgement of queue:play within 10000 ms');
  });

  it('stamps the queue of an init with server time', async () => {
    const rig = await connectedRig({ activateOnPlay: false, clock: () => Date.now() });
    (rig.client as unknown as { channel: { serverTimeDelta: number } }).channel.serverTimeDelta = 60_000;
    rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
    await rig.client.init(
      playlistContext(),
      { version: 5, queue: songItems('a') },
      true,
      0,
      RepeatMode.QUEUE,
      ShuffleMode.OFF,
    );
    expect(rig.client.queueState.version).toBe(T0 + 60_000);
  });

  it('keeps working after a handler fails: the failed command is logged and not retried', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b']);
    rig.player.pause = () => Promise.reject(new Error('speaker gone'));
    await rig.client.pause();
    expect(console.error).toHaveBeenCalledWith('Error processing command queue', expect.any(Error));
    expect(rig.client.isProcessingCommandQueue).toBe(false);
    expect(rig.client.stateMutex.isLocked()).toBe(false);
    await rig.client.next();
    expect(rig.player.loads()).toEqual(['b']);
  });

  it('skips a command of a type it does not run', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b']);
    await rig.client.enqueueCommand({ type: CommandType.ACTIVATE });
    expect(console.debug).toHaveBeenCalledWith('Unknown command type for command: ', { type: CommandType.ACTIVATE });
    expect(rig.player.calls).toEqual([]);
    await rig.client.next();
    expect(rig.player.loads()).toEqual(['b']);
  });

  it('handles commands one at a time in the order given', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b', 'c']);
    let release!: (n: number) => void;
    rig.player.pause = () => new Promise<number>((resolve) => (release = resolve));
    const pause = rig.client.pause();
    const next = rig.client.next();
    await vi.advanceTimersByTimeAsync(0);
    expect(rig.player.loads()).toEqual([]);
    release(1000);
    await Promise.all([pause, next]);
    expect(rig.client.zoneState.positionMs).toBe(0);
    expect(rig.player.loads()).toEqual(['b']);
  });
});

describe('playlist:played', () => {
  it('is sent once per context in a row, only while active', async () => {
    const rig = await connectedRig();
    const init = (id: string) =>
      rig.client.handleInit(
        playlistContext(id),
        { version: 1, queue: songItems('a') },
        true,
        0,
        RepeatMode.QUEUE,
        ShuffleMode.OFF,
      );
    await init('p1');
    expect(ofType(rig.emitted, MessageType.PLAYLIST_PLAYED)).toEqual([]);
    rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
    await init('p1');
    await init('p1');
    await init('p2');
    await init('p1');
    expect(
      ofType(rig.emitted, MessageType.PLAYLIST_PLAYED).map((m) => (m as { playlistId: string }).playlistId),
    ).toEqual(['p1', 'p2', 'p1']);
  });
});

describe('hello and tracked devices', () => {
  it.each([
    ['heard 89 s ago is not reported', 89_000, [], ['me', 'old']],
    ['heard 90 s ago is reported and forgotten', 90_000, ['old'], ['me']],
  ])('a device %s', async (_name, ago, reported, left) => {
    const rig = await connectedRig({ trackedDeviceInterval: 30_000 });
    await rig.storage.addTrackedDevice('old');
    await rig.storage.setTrackedDeviceState({ deviceId: 'old', lastCommunicationTime: T0 - ago });
    await rig.storage.setTrackedDeviceState({ deviceId: 'me', lastCommunicationTime: T0 - 500_000 });
    const sends = vi.spyOn(rig.client, 'send');
    await rig.client.hello();
    expect(sends.mock.calls[0][0]).toMatchObject({ type: MessageType.HELLO, previousDeviceIds: reported });
    expect(rig.storage.trackedIds).toEqual(left);
  });

  it('writes its tracked record only after an exchange with the service: a still page writes nothing', async () => {
    const rig = await connectedRig({ trackedDeviceInterval: 1_000 });
    const writes = vi.spyOn(rig.storage, 'setTrackedDeviceState');
    expect(rig.storage.trackedIds).toEqual(['me']);
    // Nothing reaches the service while the channel is down.
    await vi.advanceTimersByTimeAsync(20_000);
    expect(writes).not.toHaveBeenCalled();
    // The 30 s notify goes out over a channel that is up: one write, then none.
    vi.spyOn(rig.client, 'isChannelUp').mockReturnValue(true);
    await vi.advanceTimersByTimeAsync(10_000 + 5_000);
    expect(writes.mock.calls).toEqual([[{ deviceId: 'me', lastCommunicationTime: T0 + 30_000 }]]);
  });

  it('notifies every 30 s', async () => {
    const rig = await connectedRig();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ofType(rig.emitted, MessageType.NOTIFY)).toHaveLength(2);
  });
});

describe('device names', () => {
  const devices = (...names: string[]): DeviceState[] =>
    names.map((name, i) => ({ version: 1, deviceId: `d${i}`, name, isActive: false, type: DeviceType.BROWSER }));
  it.each([
    [['Hall', 'Hall (3)'], 'Hall (4)'],
    [['Hall (3)'], 'Hall'],
    [['Hall'], 'Hall (2)'],
  ])('beside %j, Hall becomes %s', async (others, expected) => {
    const rig = await connectedRig();
    await rig.client.handleMessage(
      message({ type: MessageType.SYNC_DEVICES, devices: [...devices(...others), { ...rig.client.deviceState }] }),
    );
    expect(rig.client.deviceState.name).toBe(expected);
  });
});

describe('player events', () => {
  async function activeRig(options: Parameters<typeof makeRig>[0] = {}) {
    const rig = await connectedRig(options);
    await playing(rig, ['a', 'b', 'c']);
    await rig.client.onPlayerEvent({
      type: PlayerEventType.PLAY_REQUEST_ID_CHANGED,
      playRequestId: 11,
      zoneId: 'zone-1',
    });
    rig.services.actions = [];
    return rig;
  }
  const ev = (type: number, fields: object = {}) => ({
    type,
    playRequestId: 11,
    zoneId: 'zone-1',
    songId: 'a',
    ...fields,
  });

  it('takes only the request id change while inactive', async () => {
    const rig = await connectedRig();
    await rig.client.onPlayerEvent({
      type: PlayerEventType.PLAY_REQUEST_ID_CHANGED,
      playRequestId: 5,
      zoneId: 'zone-1',
    });
    const before = { ...rig.client.zoneState };
    await rig.client.onPlayerEvent({
      type: PlayerEventType.PLAYING,
      playRequestId: 5,
      zoneId: 'zone-1',
      positionMs: 5,
    });
    expect(rig.client.playRequestId).toBe(5);
    expect(rig.client.zoneState).toEqual(before);
    expect(console.debug).toHaveBeenCalledWith('Ignoring player event for inactive device');
  });

  it.each([
    ['an older request', { playRequestId: 10 }, 'Ignoring player event for old playRequestId: 10'],
    ['another zone', { zoneId: 'zone-9' }, 'Ignoring player event for different zone: zone-9'],
  ])('ignores events of %s', async (_name, fields, log) => {
    const rig = await activeRig();
    const before = { ...rig.client.zoneState };
    await rig.client.onPlayerEvent(ev(PlayerEventType.PLAYING, { positionMs: 5, ...fields }));
    expect(rig.client.zoneState).toEqual(before);
    expect(console.debug).toHaveBeenCalledWith(log);
  });

  it('stores the player position measured at its local time turned into server time', async () => {
    const rig = await activeRig({ clock: () => Date.now() - 60_000 });
    (rig.client as unknown as { channel: { serverTimeDelta: number } }).channel.serverTimeDelta = 60_000;
    await rig.client.onPlayerEvent(
      ev(PlayerEventType.PAUSED, { positionMs: 1234.6, positionMeasuredAt: T0 - 60_000 - 500 }),
    );
    expect(rig.client.zoneState).toMatchObject({
      positionMs: 1235,
      positionMeasuredAt: T0 - 500,
      playStatus: PlayStatus.PAUSED,
    });
  });

  it('posts a PAUSED song action only online, without waiting for it', async () => {
    const online = await activeRig({ isOnline: true });
    online.services.hang = true;
    await online.client.onPlayerEvent(ev(PlayerEventType.PAUSED, { positionMs: 61_999, positionMeasuredAt: T0 }));
    expect(online.services.actions).toEqual([
      expect.objectContaining({ action: SongAction.PAUSE, timestampInSeconds: 61 }),
    ]);
    const offline = await activeRig({ isOnline: false });
    await offline.client.onPlayerEvent(ev(PlayerEventType.PAUSED, { positionMs: 1000, positionMeasuredAt: T0 }));
    expect(offline.client.zoneState.playStatus).toBe(PlayStatus.PAUSED);
    expect(ofType(offline.emitted, MessageType.NOTIFY).length).toBeGreaterThan(0);
    expect(offline.services.actions).toEqual([]);
  });

  it('only logs a song action that fails', async () => {
    const rig = await activeRig({ isOnline: true });
    rig.services.createAction = () => Promise.reject(new Error('503 from service'));
    await rig.client.onPlayerEvent(ev(PlayerEventType.SEEKED, { positionMs: 5000, positionMeasuredAt: T0 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(console.error).toHaveBeenCalledWith('Could not create SEEK song action for song id a: 503 from service');
    expect(rig.client.zoneState.positionMs).toBe(5000);
  });

  it('sends one song:started per load and the same PLAY key for a second PLAYING', async () => {
    const rig = await activeRig({ isOnline: true });
    await rig.client.onPlayerEvent(ev(PlayerEventType.PLAYING, { positionMs: 0, positionMeasuredAt: T0 }));
    await rig.client.onPlayerEvent(ev(PlayerEventType.PAUSED, { positionMs: 900, positionMeasuredAt: T0 }));
    await rig.client.onPlayerEvent(ev(PlayerEventType.PLAYING, { positionMs: 900, positionMeasuredAt: T0 }));
    expect(ofType(rig.emitted, MessageType.SONG_STARTED)).toEqual([
      expect.objectContaining({ songStart: { playlistId: 'pl-1', songId: 'a', playRequestId: 11 } }),
    ]);
    const plays = rig.services.actions.filter((a) => a.action === SongAction.PLAY);
    expect(plays).toHaveLength(2);
    expect(plays[0].idempotencyKey).toBe(plays[1].idempotencyKey);
    expect(plays[0].idempotencyKey).toBe(idempotencyKey(rig.client.clientNamespace, 11, SongAction.PLAY));
  });

  it('derives idempotency keys from the client, the play request and the action word', () => {
    const ns = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
    const key = idempotencyKey(ns, 11, SongAction.PLAY);
    expect(key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(idempotencyKey(ns, 11, SongAction.PLAY)).toBe(key);
    expect(idempotencyKey(ns, 12, SongAction.PLAY)).not.toBe(key);
    expect(idempotencyKey(ns, 11, SongAction.PAUSE)).not.toBe(key);
    expect(idempotencyKey('1b671a64-40d5-491e-99b0-da01ff1f3341', 11, SongAction.PLAY)).not.toBe(key);
  });

  it('sends song:ended once per load and moves to the next song', async () => {
    const rig = await activeRig();
    await rig.client.onPlayerEvent(ev(PlayerEventType.SONG_ENDED, { duration: 61_000 }));
    expect(ofType(rig.emitted, MessageType.SONG_ENDED)).toEqual([
      expect.objectContaining({
        songEnd: { playlistId: 'pl-1', songId: 'a', playRequestId: 11, listenedDuration: 61_000, songEndType: 'END' },
      }),
    ]);
    expect(rig.player.loads()).toEqual(['b']);
    // A second end of the same request after the new load is a new load's
    // end: the memory was emptied by the load.
    await rig.client.onPlayerEvent(ev(PlayerEventType.SONG_ENDED, { songId: 'b', duration: 1 }));
    expect(ofType(rig.emitted, MessageType.SONG_ENDED)).toHaveLength(2);
  });

  it('sends "song:ended" only at the first end of one load', async () => {
    const rig = await activeRig();
    rig.client.handleNext = async () => {};
    await rig.client.onPlayerEvent(ev(PlayerEventType.SONG_ENDED, { duration: 5 }));
    await rig.client.onPlayerEvent(ev(PlayerEventType.SONG_ENDED, { duration: 5 }));
    expect(ofType(rig.emitted, MessageType.SONG_ENDED)).toHaveLength(1);
  });

  it.each([
    ['30 % then 31 %', [30, 31], ['song.listened_25']],
    [
      'a jump to 80 % then two more updates',
      [80, 81, 82],
      ['song.listened_75', 'song.listened_50', 'song.listened_25'],
    ],
    ['10 %', [10], []],
  ])('reports milestones one per update: %s', async (_name, percents, expected) => {
    const rig = await activeRig();
    for (const percent of percents) {
      await rig.client.onPlayerEvent(
        ev(PlayerEventType.TIME_UPDATE, { positionMs: percent * 1000, duration: 100_000, zoneId: undefined }),
      );
    }
    const sent = ofType(rig.emitted, MessageType.SONG_PROGRESS).map(
      (m) => (m as { songProgress: { event: string } }).songProgress.event,
    );
    expect(sent).toEqual(expected);
  });

  it('follows LOADING and STOPPED', async () => {
    const rig = await activeRig();
    await rig.client.onPlayerEvent(ev(PlayerEventType.LOADING, { positionMs: 2000.4 }));
    expect(rig.client.zoneState).toMatchObject({
      playStatus: PlayStatus.LOADING,
      positionMs: 2000,
      positionMeasuredAt: T0,
    });
    await rig.client.onPlayerEvent(ev(PlayerEventType.STOPPED));
    expect(rig.client.zoneState).toMatchObject({ playStatus: PlayStatus.STOPPED, positionMs: 0 });
  });

  it('logs a failed listening event and keeps going', async () => {
    const rig = await activeRig();
    await rig.client.disconnect();
    rig.client.updateDeviceState({ ...rig.client.deviceState, isActive: true });
    await rig.client.onPlayerEvent(
      ev(PlayerEventType.TIME_UPDATE, { positionMs: 30_000, duration: 100_000, zoneId: undefined }),
    );
    expect(console.error).toHaveBeenCalledWith('Error processing player event');
  });
});

describe('load failures', () => {
  // Lets a handling whose wait is 0 ms run to its end under fake timers.
  async function settled(handling: Promise<void>) {
    await vi.advanceTimersByTimeAsync(0);
    await handling;
  }

  it('waits 50 ms more for each failure in a row, steps on after the first ten and pauses at the eleventh', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b', 'c', 'd']);
    await rig.client.onPlayerEvent({
      type: PlayerEventType.PLAY_REQUEST_ID_CHANGED,
      playRequestId: 3,
      zoneId: 'zone-1',
    });
    const fail = { type: PlayerEventType.LOAD_FAILED, playRequestId: 3, zoneId: 'zone-1' };
    for (let n = 0; n < 10; n++) {
      const handled = rig.client.onPlayerEvent(fail);
      if (n > 0) {
        await vi.advanceTimersByTimeAsync(50 * n - 1);
        expect(rig.player.loads()).toHaveLength(n);
      }
      await vi.advanceTimersByTimeAsync(1);
      await handled;
      expect(rig.player.loads()).toHaveLength(n + 1);
    }
    const eleventh = rig.client.onPlayerEvent(fail);
    await vi.advanceTimersByTimeAsync(499);
    expect(rig.player.calls.some((c) => c[0] === 'pause')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await eleventh;
    expect(rig.player.calls[rig.player.calls.length - 1]).toEqual(['pause']);
    expect(rig.player.loads()).toHaveLength(10);
    expect(rig.client.zoneState.playStatus).toBe(PlayStatus.PAUSED);
    expect(console.error).toHaveBeenCalledWith('Cancelled loading as 10 consecutive load failures occurred');
  });

  it('inserts the backup song after a failing item and plays it next, then drops it from the queue', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b', 'c'], 0);
    const fail = { type: PlayerEventType.LOAD_FAILED, playRequestId: 0, zoneId: 'zone-1', backupSong: 'bk' };
    await settled(rig.client.onPlayerEvent(fail));
    expect(rig.client.queueState.queue).toEqual([
      ...songItems('a'),
      { id: 'bk', type: 1, removeAfterPlayback: true },
      ...songItems('b', 'c'),
    ]);
    expect(rig.player.loads()).toEqual(['bk']);
    await rig.client.handleNext();
    expect(rig.client.queueState.queue.map((i) => i.id)).toEqual(['a', 'b', 'c']);
    expect(rig.player.loads()).toEqual(['bk', 'b']);
  });

  it('does not insert the backup song when the failing item is the backup song', async () => {
    const rig = await connectedRig();
    await playing(rig, ['bk', 'b']);
    await settled(
      rig.client.onPlayerEvent({
        type: PlayerEventType.LOAD_FAILED,
        playRequestId: 0,
        zoneId: 'zone-1',
        backupSong: 'bk',
      }),
    );
    expect(rig.client.queueState.queue.map((i) => i.id)).toEqual(['bk', 'b']);
    expect(rig.player.loads()).toEqual(['b']);
  });

  it('starts counting afresh after a PLAYING event', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b', 'c']);
    await settled(rig.client.onPlayerEvent({ type: PlayerEventType.LOAD_FAILED, playRequestId: 0, zoneId: 'zone-1' }));
    await rig.client.onPlayerEvent({
      type: PlayerEventType.PLAYING,
      playRequestId: 0,
      zoneId: 'zone-1',
      songId: 'b',
      positionMs: 0,
    });
    // The count was reset, so this failure waits 0 ms, not 50.
    await settled(rig.client.onPlayerEvent({ type: PlayerEventType.LOAD_FAILED, playRequestId: 0, zoneId: 'zone-1' }));
    expect(rig.player.loads()).toEqual(['b', 'c']);
  });
});

describe('connection lifecycle', () => {
  it('opens no second socket on a second connect', async () => {
    const rig = await connectedRig();
    const socket = rig.client.client;
    await rig.client.connect({ accessToken: 'other' });
    expect(rig.client.client).toBe(socket);
  });

  it('says goodbye, stops the player and lets go of it on disconnect; pending stores still write', async () => {
    let disconnected = 0;
    const again = makeRig({ isOnline: false });
    rigs.push(again);
    const goodbyes: ZoneMessage[] = [];
    vi.spyOn(again.client, 'emit').mockImplementation((m) => void goodbyes.push(m));
    await again.client.connect({ accessToken: 't', onDisconnect: () => disconnected++ });
    again.client.commitZoneState({ repeat: RepeatMode.OFF });
    await again.client.disconnect();
    expect(goodbyes.map((m) => m.type)).toEqual([MessageType.GOODBYE]);
    expect(again.player.calls).toEqual([['stop']]);
    expect(again.player.listeners).toEqual([]);
    expect(again.client.client).toBeUndefined();
    expect(disconnected).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(again.storage.zone).toMatchObject({ repeat: RepeatMode.OFF });
  });
});

describe('activation by messages', () => {
  it('resumes the zone from the shared records on "device:activate", at the advanced position', async () => {
    const rig = await connectedRig();
    rig.client.updateQueueState({ version: 1, queue: songItems('a', 'b') });
    rig.client.updateZoneState({
      ...rig.client.zoneState,
      context: playlistContext(),
      playingQueueIndex: 1,
      playStatus: PlayStatus.PLAYING,
      positionMs: 2000,
      positionMeasuredAt: T0 - 3000,
    });
    await rig.client.handleMessage(message({ type: MessageType.ACTIVATE, recipient: ['me'] }));
    expect(rig.client.isActive).toBe(true);
    expect(rig.client.deviceState.activeAt).toBe(T0);
    expect(rig.player.calls[0]).toEqual(['load', 'b', 5000, true]);
  });

  it('stops the player on "device:deactivate"', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a']);
    await rig.client.handleMessage(message({ type: MessageType.DEACTIVATE, stateUpdateId: rig.client.now() + 1 }));
    expect(rig.client.isActive).toBe(false);
    expect(rig.player.calls).toEqual([['stop']]);
  });

  it('stops the player on "device:deactivate" before the page learns that this device is inactive', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a']);
    const seen: string[] = [];
    rig.client.setDeviceStateCallback((state) => seen.push(state.isActive ? 'active' : 'inactive'));
    const stop = rig.player.stop.bind(rig.player);
    rig.player.stop = () => {
      seen.push(rig.client.isActive ? 'stop while active' : 'stop');
      return stop();
    };
    await rig.client.handleMessage(message({ type: MessageType.DEACTIVATE, stateUpdateId: rig.client.now() + 1 }));
    expect(seen.slice(-2)).toEqual(['stop', 'inactive']);
  });

  it('activates itself after a sync when asked to on connect and nobody is active', async () => {
    const rig = await connectedRig({ activateOnConnect: true });
    await rig.client.handleMessage(
      message({
        type: MessageType.SYNC,
        zoneState: { ...rig.client.zoneState, version: T0 + 100 },
        queueState: { version: T0 + 100, queue: [] },
        devices: [],
      }),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(rig.client.isActive).toBe(true);
  });

  it('fails a "queue:init" without context and goes on with the next message', async () => {
    const rig = await connectedRig();
    await playing(rig, ['a', 'b']);
    const zoneState = { ...rig.client.zoneState, context: undefined };
    await rig.client.handleMessage(
      message({
        type: MessageType.INIT,
        zoneState,
        queueState: { version: 1, queue: [] },
        stateUpdateId: rig.client.now() + 1,
      }),
    );
    expect(console.error).toHaveBeenCalledWith('Error processing remote message queue', expect.any(Error));
    const error = vi
      .mocked(console.error)
      .mock.calls.find((c) => c[0] === 'Error processing remote message queue')![1] as Error;
    expect(error.message).toMatch(/^Error processing remote message .*: Received init message without context: /);
    await rig.client.handleMessage(message({ type: MessageType.NEXT, stateUpdateId: rig.client.now() + 2 }));
    expect(rig.player.loads()).toEqual(['b']);
  });
});

describe('made by the REST client', () => {
  it('builds a zone client whose connection reads the access token in force', async () => {
    const { ApiClient } = await import('../api/ApiClient');
    const api = new ApiClient('http://127.0.0.1:9/api');
    api.httpClient.setTokenPair('first', 'refresh');
    const rig = makeRig();
    const client = createConnectedZoneClient(
      { ...rig.client.options, getAccessToken: undefined },
      api.zoneClientServices(),
    );
    expect(client).toBeInstanceOf(ConnectedZoneClient);
    expect(client.options.getAccessToken?.()).toBe('first');
    api.httpClient.setTokenPair('second', 'refresh');
    expect(client.options.getAccessToken?.()).toBe('second');
  });
});
