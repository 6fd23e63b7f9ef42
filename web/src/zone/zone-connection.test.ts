import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installShellStandIn, removeShellStandIn, type ShellStandIn } from '../testing/shellStandIn';
import {
  PlayStatus,
  QueueItemType,
  type DeviceState,
  type QueueItem,
  type QueueState,
  type ZoneState,
} from '../shared/records';
import { ZoneConnection, type QueueData, type ZoneConnectionStores, type ZoneSyncClient } from './zone-connection';
import { createZoneConnection, syncBaseUrl, type ZoneClientOptions } from './connections';

// A synchronisation client that records what the connection asks of it.
function recordingClient() {
  const calls: [string, ...unknown[]][] = [];
  const callbacks: Record<string, (value: never) => void> = {};
  const record =
    (name: string) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args]);
    };
  const client = {
    deviceState: { version: 0, deviceId: 'home-1', name: 'Bar', isActive: false, type: 3 } as DeviceState,
    zoneState: {} as ZoneState,
    connect: vi.fn(async (args: { onConnect?: () => void }) => {
      calls.push(['connect']);
      args.onConnect?.();
    }),
    disconnect: record('disconnect'),
    play: record('play'),
    pause: record('pause'),
    next: record('next'),
    previous: record('previous'),
    seek: record('seek'),
    setVolume: record('setVolume'),
    repeat: record('repeat'),
    shuffle: record('shuffle'),
    updateQueue: record('updateQueue'),
    init: record('init'),
    activate: record('activate'),
    deactivate: record('deactivate'),
    setDeviceName: (name: string) => void calls.push(['setDeviceName', name]),
    setActivateOnConnect: (flag: boolean) => void calls.push(['setActivateOnConnect', flag]),
    setActivateOnPlay: (flag: boolean) => void calls.push(['setActivateOnPlay', flag]),
    setIsOnline: (flag: boolean) => void calls.push(['setIsOnline', flag]),
    refreshDevices: () => void calls.push(['refreshDevices']),
    setZoneStateCallback: (cb: (s: ZoneState) => void) => (callbacks.zone = cb as never),
    setDeviceStateCallback: (cb: (s: DeviceState) => void) => (callbacks.device = cb as never),
    setQueueStateCallback: (cb: (s: QueueState) => void) => (callbacks.queue = cb as never),
    setDevicesCallback: (cb: (d: DeviceState[]) => void) => (callbacks.devices = cb as never),
  } satisfies ZoneSyncClient;
  return { client, calls, callbacks };
}

function recordingPlayer(positionMs = 0, status: number = PlayStatus.PLAYING) {
  const calls: [string, ...unknown[]][] = [];
  const state = { status, songId: 's1', positionMs, volume: 1 };
  return {
    calls,
    state,
    player: {
      mixer: {
        setVolume: (v: number) => void calls.push(['mixer.setVolume', v]),
        getVolume: () => state.volume,
      },
      stop: () => void calls.push(['stop']),
      seek: (ms: number) => void calls.push(['seek', ms]),
      getCurrentPositionMs: () => state.positionMs,
      getState: () => state,
      setState: (partial: Record<string, unknown>) => {
        calls.push(['setState', partial]);
        Object.assign(state, partial);
      },
      setBackupSong: async (id: string) => void calls.push(['setBackupSong', id]),
      connectNewSpeaker: (id: string) => void calls.push(['connectNewSpeaker', id]),
      removeSpeaker: (id: string) => void calls.push(['removeSpeaker', id]),
      clearSpeakers: () => void calls.push(['clearSpeakers']),
      clearListeners: () => void calls.push(['clearListeners']),
    },
  };
}

function memoryStores() {
  const queues: Record<string, QueueData> = {};
  const calls: [string, ...unknown[]][] = [];
  const stores: ZoneConnectionStores = {
    getQueueData: (zone) => queues[zone],
    createQueueData: (zone) => {
      queues[zone] ??= { queueState: { version: 0, queue: [] }, shuffle: 1, repeat: 2, playingQueueIndex: 0 };
    },
    setQueue: (zone, queueState) => {
      stores.createQueueData(zone);
      queues[zone].queueState = queueState;
    },
    setQueueData: (zone, partial) => {
      stores.createQueueData(zone);
      Object.assign(queues[zone], partial);
    },
    setHomeDevice: (...args) => void calls.push(['setHomeDevice', ...args]),
    setSelectedDevice: (...args) => void calls.push(['setSelectedDevice', ...args]),
    setDevices: (...args) => void calls.push(['setDevices', ...args]),
    setCurrentZonePlayingStatus: (status) => void calls.push(['playingStatus', status]),
  };
  return { stores, queues, calls };
}

function setUp(positionMs = 0, status: number = PlayStatus.PLAYING) {
  const client = recordingClient();
  const player = recordingPlayer(positionMs, status);
  const stores = memoryStores();
  const connection = new ZoneConnection('zone-1', client.client, player.player, 'token-1', null, {
    stores: stores.stores,
    now: () => 1_000,
  });
  return { client, player, stores, connection };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let shell: ShellStandIn;
beforeEach(() => {
  shell = installShellStandIn();
});
afterEach(() => {
  vi.useRealTimers();
  removeShellStandIn();
});

describe('media controls of a connected zone', () => {
  it.each([
    ['os-media-controls-play', null, PlayStatus.PAUSED, 0, ['play']],
    ['os-media-controls-pause', null, PlayStatus.PLAYING, 0, ['pause']],
    ['os-media-controls-toggle-play-pause', null, PlayStatus.PLAYING, 0, ['pause']],
    ['os-media-controls-toggle-play-pause', null, PlayStatus.PAUSED, 0, ['play']],
    ['os-media-controls-toggle-play-pause', null, PlayStatus.LOADING, 0, ['play']],
    ['os-media-controls-toggle-play-pause', null, PlayStatus.STOPPED, 0, ['play']],
    ['os-media-controls-next', null, PlayStatus.PLAYING, 0, ['next']],
    ['os-media-controls-previous', null, PlayStatus.PLAYING, 0, ['previous']],
    ['os-media-controls-seek-position', { SeekPosition: 42_000 }, PlayStatus.PLAYING, 0, ['seek', 42_000]],
    ['os-media-controls-seek-forward', { SeekForward: null }, PlayStatus.PLAYING, 5_000, ['seek', 15_000]],
    ['os-media-controls-seek-forward', { SeekForward: 2_500 }, PlayStatus.PLAYING, 5_000, ['seek', 7_500]],
    ['os-media-controls-seek-backward', { SeekBackward: null }, PlayStatus.PLAYING, 25_000, ['seek', 15_000]],
    ['os-media-controls-seek-backward', { SeekBackward: 5_000 }, PlayStatus.PLAYING, 25_000, ['seek', 20_000]],
    // Within the first 10 s: to the start of the song, never a negative position.
    ['os-media-controls-seek-backward', { SeekBackward: null }, PlayStatus.PLAYING, 4_000, ['seek', 0]],
    ['os-media-controls-set-volume', { SetVolume: 0.25 }, PlayStatus.PLAYING, 0, ['setVolume', 0.25]],
  ] as const)('%s %j while %s at %s ms', async (event, payload, status, position, expected) => {
    const { client, connection } = setUp(position, status);
    await connection.connect();
    client.calls.length = 0;
    shell.emit(event, payload);
    await flush();
    expect(client.calls).toEqual([expected]);
  });

  it('stops the player itself, not through the channel', async () => {
    const { client, player, connection } = setUp();
    await connection.connect();
    client.calls.length = 0;
    shell.emit('os-media-controls-stop', null);
    await flush();
    expect(client.calls).toEqual([]);
    expect(player.calls).toContainEqual(['stop']);
  });

  it('listens to the ten events in order once connected, and again after a reconnect', async () => {
    const { client, connection } = setUp();
    await connection.connect();
    const listened = shell.calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event);
    expect(listened).toEqual([
      'os-media-controls-play',
      'os-media-controls-pause',
      'os-media-controls-toggle-play-pause',
      'os-media-controls-next',
      'os-media-controls-previous',
      'os-media-controls-stop',
      'os-media-controls-seek-position',
      'os-media-controls-seek-forward',
      'os-media-controls-seek-backward',
      'os-media-controls-set-volume',
    ]);
    await connection.connect();
    expect(shell.calls.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(10);

    await connection.disconnect();
    expect(shell.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(10);
    shell.emit('os-media-controls-next', null);
    await flush();
    expect(client.calls.filter(([n]) => n === 'next')).toHaveLength(0);

    await connection.connect();
    shell.emit('os-media-controls-next', null);
    await flush();
    expect(client.calls.filter(([n]) => n === 'next')).toHaveLength(1);
  });

  it('logs a listener that cannot be set up and keeps the others', async () => {
    shell.failures.set('plugin:event|listen', 'not allowed');
    const { connection } = setUp();
    await connection.connect();
    expect(shell.calls).toContainEqual({
      cmd: 'plugin:log|log',
      args: { message: 'Failed to subscribe to OSMediaControlEvent: os-media-controls-play not allowed', level: 5 },
    });
  });
});

describe('debounced sends', () => {
  it('changes the native volume at once and sends one volume to the channel', async () => {
    vi.useFakeTimers();
    const { client, player, connection } = setUp();
    connection.player.setVolume(0.2);
    await vi.advanceTimersByTimeAsync(200);
    connection.player.setVolume(0.4);
    await vi.advanceTimersByTimeAsync(200);
    connection.player.setVolume(0.6);
    expect(player.calls.filter(([n]) => n === 'mixer.setVolume')).toEqual([
      ['mixer.setVolume', 0.2],
      ['mixer.setVolume', 0.4],
      ['mixer.setVolume', 0.6],
    ]);
    await vi.advanceTimersByTimeAsync(499);
    expect(client.calls.filter(([n]) => n === 'setVolume')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.calls.filter(([n]) => n === 'setVolume')).toEqual([['setVolume', 0.6]]);
  });

  it('sends the last of rapid queue edits after a second of quiet, only while connected', async () => {
    vi.useFakeTimers();
    const { client, stores, connection } = setUp();
    const queue = (ids: string[]): QueueItem[] => ids.map((id) => ({ id, type: QueueItemType.SONG }));
    connection.queue.updateQueue(queue(['a']), 0);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(client.calls.filter(([n]) => n === 'updateQueue')).toEqual([]);
    expect(stores.queues['zone-1']).toBeUndefined();

    await connection.connect();
    connection.queue.updateQueue(queue(['a', 'b']), 0);
    await vi.advanceTimersByTimeAsync(900);
    connection.queue.updateQueue(queue(['b', 'a']), 1);
    expect(stores.queues['zone-1'].queueState).toEqual({ queue: queue(['b', 'a']), version: 1_000 });
    expect(stores.queues['zone-1'].playingQueueIndex).toBe(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(client.calls.filter(([n]) => n === 'updateQueue')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.calls.filter(([n]) => n === 'updateQueue')).toEqual([['updateQueue', queue(['b', 'a']), 1]]);
  });
});

describe('queue actions', () => {
  const songs = (ids: string[]) => ids.map((id) => ({ id, type: QueueItemType.SONG }));

  it.each([
    // queue, playing index, removed index -> new queue, new playing index
    [['a', 'b', 'c'], 2, 0, ['b', 'c'], 1],
    [['a', 'b', 'c'], 1, 1, ['a', 'c'], 1],
    [['a', 'b', 'c'], 0, 2, ['a', 'b'], 0],
    [['a', 'b', 'c'], 0, 0, ['b', 'c'], 0],
  ])('removing from %j playing %s at %s', async (ids, playing, removed, left, index) => {
    const { client, stores, connection } = setUp();
    stores.stores.setQueueData('zone-1', { queueState: { version: 1, queue: songs(ids) }, playingQueueIndex: playing });
    await connection.queue.removeSongFromQueue(removed);
    expect(client.calls).toEqual([['updateQueue', songs(left), index]]);
  });

  it('adds a song once', async () => {
    const { client, stores, connection } = setUp();
    stores.stores.setQueueData('zone-1', { queueState: { version: 1, queue: songs(['a']) }, playingQueueIndex: 0 });
    await connection.queue.addSongToQueue({ id: 'a' });
    await connection.queue.addSongToQueue({ id: 'b' });
    expect(client.calls).toEqual([['updateQueue', songs(['a', 'b']), 0]]);
  });

  it('starts a playlist from a chosen song', async () => {
    const { client, player, stores, connection } = setUp();
    const playlist = {
      id: 'p1',
      song_playlists: ['s1', 's2', 's3'].map((id) => ({ song: { id } })),
    } as never;
    await connection.queue.initPlaylist({ playlist, playingQueueIndex: 1 });
    expect(client.calls).toEqual([
      ['init', { type: 1, id: 'p1' }, { version: 1_000, queue: songs(['s1', 's2', 's3']) }, true, 1, 2, 1],
    ]);
    expect(player.state.songId).toBe('s2');
    expect(stores.queues['zone-1'].playlist).toBe(playlist);
  });

  it('plays the favourites as their own queue', async () => {
    const { client, connection } = setUp();
    await connection.queue.initFavoriteSongs({ songs: [{ id: 'f1' }, { id: 'f2' }] as never });
    expect(client.calls).toEqual([
      ['init', { type: 2, id: 'favourites' }, { version: 1_000, queue: songs(['f1', 'f2']) }, true, 0, 2, 1],
    ]);
  });

  it('starts a song of the stored queue only with a context', async () => {
    const { client, stores, connection } = setUp();
    stores.stores.setQueueData('zone-1', { queueState: { version: 1, queue: songs(['a', 'b']) } });
    await connection.queue.initSong({ index: 1 });
    expect(client.calls).toEqual([]);
    stores.stores.setQueueData('zone-1', { context: { type: 1, id: 'p1' } });
    await connection.queue.initSong({ index: 5 });
    await connection.queue.initSong({ index: 1 });
    expect(client.calls).toEqual([
      ['init', { type: 1, id: 'p1' }, { queue: songs(['a', 'b']), version: 1_000 }, true, 1, 2, 1],
    ]);
  });

  it('seeks with the position noted on the player first', async () => {
    const { client, player, connection } = setUp();
    await connection.player.seek(30_000);
    expect(player.calls).toContainEqual(['setState', { positionMs: 30_000 }]);
    expect(client.calls).toEqual([['seek', 30_000]]);
  });
});

describe('what the channel reports reaches the stores', () => {
  it('feeds queue, device, zone and device-list callbacks', () => {
    const { client, player, stores } = setUp();
    client.callbacks.queue({ version: 5, queue: songs(['x', 'y']) } as never);
    expect(stores.queues['zone-1'].queueState.queue.map((i) => i.id)).toEqual(['x', 'y']);
    expect(player.calls).toContainEqual(['setBackupSong', 'x']);
    client.callbacks.zone({
      version: 6,
      volume: 0.3,
      playStatus: PlayStatus.PLAYING,
      playingQueueIndex: 1,
      positionMs: 0,
      positionMeasuredAt: 0,
      repeat: 3,
      shuffle: 2,
      context: { type: 1, id: 'p' },
    } as never);
    expect(stores.queues['zone-1']).toMatchObject({
      repeat: 3,
      shuffle: 2,
      playingQueueIndex: 1,
      context: { type: 1, id: 'p' },
    });
    expect(stores.calls).toContainEqual(['playingStatus', PlayStatus.PLAYING]);
    expect(player.state.volume).toBe(0.3);
    client.callbacks.devices([{ deviceId: 'd' }] as never);
    expect(stores.calls).toContainEqual(['setDevices', 'zone-1', [{ deviceId: 'd' }]]);
  });

  function songs(ids: string[]) {
    return ids.map((id) => ({ id, type: QueueItemType.SONG }));
  }
});

describe('creating a connection', () => {
  const baseDeps = (created: ZoneClientOptions[]) => ({
    stores: memoryStores().stores,
    apiBase: 'http://127.0.0.1:8787/api',
    isOnline: () => false,
    accessToken: () => 'tok',
    homeDevice: (zone: string) => (zone === 'zone-1' ? { deviceId: 'home-1', name: 'Bar' } : undefined),
    storageAdapter: () => 'adapter',
    createClient: (options: ZoneClientOptions) => {
      created.push(options);
      return recordingClient().client;
    },
  });

  it('needs the zone home device and a player', () => {
    const created: ZoneClientOptions[] = [];
    const args = {
      zoneId: 'zone-2',
      userId: 'u',
      player: recordingPlayer().player,
      activateOnConnect: false,
      activateOnPlay: true,
    };
    expect(() => createZoneConnection(args, baseDeps(created))).toThrow(
      'Skipping ConnectedZoneClient creation: no home device available',
    );
    expect(() => createZoneConnection({ ...args, zoneId: 'zone-1', player: undefined }, baseDeps(created))).toThrow(
      'Skipping ConnectedZoneClient creation: no player available',
    );
    expect(created).toEqual([]);
  });

  it('gives the client the options of this program', () => {
    const created: ZoneClientOptions[] = [];
    const player = recordingPlayer().player;
    createZoneConnection(
      { zoneId: 'zone-1', userId: 'u', player, activateOnConnect: true, activateOnPlay: false },
      baseDeps(created),
    );
    expect(created[0]).toMatchObject({
      isOnline: false,
      zoneId: 'zone-1',
      player,
      baseUrl: 'http://127.0.0.1:8787',
      userId: 'u',
      deviceId: 'home-1',
      deviceName: 'Bar',
      deviceType: 3,
      storageAdapter: 'adapter',
      activateOnConnect: true,
      activateOnPlay: false,
      trackedDeviceInterval: 30_000,
    });
    expect(created[0].mixer()).toBe(player.mixer);
  });

  it.each([
    ['http://127.0.0.1:8787/api', 'http://127.0.0.1:8787'],
    ['https://api.example.test/api/', 'https://api.example.test'],
    ['https://example.test/v2/api', 'https://example.test/v2'],
  ])('sync address of %s', (api, base) => {
    expect(syncBaseUrl(api)).toBe(base);
  });
});
