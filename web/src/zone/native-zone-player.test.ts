import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_RECREATIONS, NativeZonePlayer, PlayerEventEmitter, type PlayerEvent } from './native-zone-player';
import { PlayStatus, PlayerEventType, ZonePlayerEventName } from './player-deps';
import { FakeEnvironment, FakeSongCache, song } from '../testing/zone-player-fakes';
import { config } from '../config';

const ZONE = 'zone-1';
const A = 'speaker-a';
const B = 'speaker-b';
const C = 'speaker-c';

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) {
    await Promise.resolve();
  }
}

function setup() {
  const env = new FakeEnvironment();
  const cache = new FakeSongCache();
  const player = new NativeZonePlayer({ zoneId: ZONE, eventEmitter: new PlayerEventEmitter(), songCache: cache }, env);
  const events: PlayerEvent[] = [];
  const stateAtEmit: unknown[] = [];
  player.addEventListener({
    onPlayerEvent(event: PlayerEvent) {
      events.push(event);
      stateAtEmit.push({ ...player.getState() });
    },
  });
  return { env, cache, player, events, stateAtEmit };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('listening to native events', () => {
  it('listens to every name in order, once, and stops listening on clear', async () => {
    const { env, player } = setup();
    env.failListen.add('SEEKED');
    await player.init();
    await player.init();
    expect([...env.handlers.keys()]).toEqual(Object.values(ZonePlayerEventName).filter((n) => n !== 'SEEKED'));
    expect(console.error).toHaveBeenCalledWith('Failed to subscribe to event: SEEKED', 'cannot listen to SEEKED');
    await player.clearListeners();
    expect(env.unlistened).toHaveLength(Object.values(ZonePlayerEventName).length - 1);
    expect(player.isListenersInitialized).toBe(false);
    await player.init();
    expect(env.handlers.get('PLAYING')).toHaveLength(1);
  });

  it.each([
    ['main speaker of the zone', ZONE, A, 1],
    ['another zone', 'zone-2', A, 0],
    ['a second speaker of the zone', ZONE, B, 0],
  ])('a PLAYING event from the %s', async (_label, playerId, deviceId, count) => {
    const { env, player, events } = setup();
    await player.init();
    await player.connectNewSpeaker(A);
    await player.connectNewSpeaker(B);
    env.deliver('PLAYING', { playerId, deviceId, songId: 's1', positionMs: 10, positionMeasuredAt: 5 });
    await settle();
    expect(events).toHaveLength(count);
  });

  it('drops events while no speaker is connected, and follows the next speaker once the main one leaves', async () => {
    const { env, player, events } = setup();
    await player.init();
    env.deliver('PLAYING', { playerId: ZONE, deviceId: A });
    await player.connectNewSpeaker(A);
    await player.connectNewSpeaker(B);
    player.removeSpeaker(A);
    expect(player.mainSpeaker).toBe(B);
    env.deliver('PLAYING', { playerId: ZONE, deviceId: A });
    env.deliver('PLAYING', { playerId: ZONE, deviceId: B, songId: 's1' });
    await settle();
    expect(events.map((e) => e.songId)).toEqual(['s1']);
  });

  it.each([
    ['the main speaker', A, true],
    ['a second speaker', B, true],
    ['another zone', A, false],
  ])('CHANNEL_VOLUMES_CHANGED from %s', async (label, deviceId, merged) => {
    const { env, player, events } = setup();
    await player.init();
    await player.connectNewSpeaker(A);
    const channelData = [{ volume: 0.5, enabled: true }];
    env.deliver('CHANNEL_VOLUMES_CHANGED', {
      playerId: label === 'another zone' ? 'zone-2' : ZONE,
      deviceId,
      channelData,
    });
    env.deliver('CHANNEL_VOLUMES_CHANGED', { playerId: ZONE, deviceId, channelData: null });
    await settle();
    expect(env.merged).toEqual(merged ? [{ zoneId: ZONE, deviceId, channelData }] : []);
    expect(events).toEqual([]);
  });
});

describe('a song whose signed address expired while its device was away', () => {
  it.each([
    ['playing on a second speaker', B, PlayStatus.PLAYING, true],
    ['paused on the main speaker', A, PlayStatus.PAUSED, false],
  ])('is loaded anew on that speaker alone when it was %s', async (_label, deviceId, playStatus, autoplay) => {
    const { env, cache, player, events } = setup();
    cache.songs.set('s1', song('s1', { audio: { filePath: 'https://media.test/s1.mp3?Expires=99999999999' } }));
    await player.init();
    await player.connectNewSpeaker(A);
    await player.connectNewSpeaker(B);
    env.deliver('SONG_ADDRESS_EXPIRED', { playerId: ZONE, deviceId, songId: 's1', positionMs: 61_000, playStatus });
    env.deliver('SONG_ADDRESS_EXPIRED', { playerId: 'zone-2', deviceId, songId: 's1', positionMs: 5, playStatus });
    await settle();
    expect(cache.requests).toEqual(['s1']);
    expect(env.native.named('load')).toEqual([
      [ZONE, deviceId, 's1', 'https://media.test/s1.mp3?Expires=99999999999', 200, 61_000, autoplay],
    ]);
    expect(events).toEqual([]);
  });
});

describe('native events become page events', () => {
  const native = {
    playerId: ZONE,
    deviceId: A,
    playRequestId: 77,
    songId: 's1',
    positionMs: 1500,
    positionMeasuredAt: 9000,
    songDuration: 200_000,
  };

  it.each([
    [
      'STOPPED',
      { type: PlayerEventType.STOPPED, playRequestId: 77, zoneId: ZONE },
      { songId: '', positionMs: 0, status: PlayStatus.STOPPED },
    ],
    [
      'LOADING',
      { type: PlayerEventType.LOADING, playRequestId: 77, positionMs: 1500, songId: 's1', zoneId: ZONE },
      { positionMs: 1500, positionMeasuredAt: 9000, songId: 's1', status: PlayStatus.LOADING, playRequestId: 77 },
    ],
    [
      'PLAYING',
      {
        type: PlayerEventType.PLAYING,
        playRequestId: 77,
        positionMeasuredAt: 9000,
        positionMs: 1500,
        songId: 's1',
        zoneId: ZONE,
      },
      { positionMs: 1500, positionMeasuredAt: 9000, status: PlayStatus.PLAYING },
    ],
    [
      'PAUSED',
      {
        type: PlayerEventType.PAUSED,
        playRequestId: 77,
        positionMeasuredAt: 9000,
        positionMs: 1500,
        songId: 's1',
        zoneId: ZONE,
      },
      { positionMs: 1500, positionMeasuredAt: 9000, status: PlayStatus.PAUSED },
    ],
    [
      'SEEKED',
      {
        type: PlayerEventType.SEEKED,
        playRequestId: 77,
        positionMs: 1500,
        positionMeasuredAt: 9000,
        songId: 's1',
        zoneId: ZONE,
      },
      { positionMs: 1500, positionMeasuredAt: 9000 },
    ],
    [
      'SONG_ENDED',
      { type: PlayerEventType.SONG_ENDED, duration: 200_000, playRequestId: 77, songId: 's1', zoneId: ZONE },
      {},
    ],
    [
      'LOAD_FAILED',
      {
        type: PlayerEventType.LOAD_FAILED,
        playRequestId: 77,
        failReason: 'UNKNOWN',
        backupSong: undefined,
        zoneId: ZONE,
      },
      {},
    ],
    [
      'TIME_UPDATE',
      {
        type: PlayerEventType.TIME_UPDATE,
        playRequestId: 77,
        positionMs: 1500,
        songId: 's1',
        duration: 200_000,
        positionMeasuredAt: 9000,
      },
      {},
    ],
  ])('%s is emitted first and changes the state after', async (name, expected, change) => {
    const { env, player, events, stateAtEmit } = setup();
    await player.init();
    await player.connectNewSpeaker(A);
    const before = { ...player.getState() };
    env.clock = 123_456;
    env.deliver(name, native);
    await settle();
    expect(events).toEqual([expected]);
    expect(stateAtEmit[0]).toEqual(before);
    const after = player.getState();
    expect(after).toMatchObject(change);
    if (name === 'STOPPED') {
      expect(after.positionMeasuredAt).toBe(123_456);
    }
  });

  it('PLAY_REQUEST_ID_CHANGED changes the state before it is emitted', async () => {
    const { env, player, events, stateAtEmit } = setup();
    await player.init();
    await player.connectNewSpeaker(A);
    env.deliver('PLAY_REQUEST_ID_CHANGED', native);
    await settle();
    expect(events).toEqual([{ type: PlayerEventType.PLAY_REQUEST_ID_CHANGED, playRequestId: 77, zoneId: ZONE }]);
    expect(stateAtEmit[0]).toMatchObject({ playRequestId: 77 });
  });

  it.each([
    ['an empty song id', { songId: '', songDuration: 1000 }, 0],
    ['no duration', { songId: 's1', songDuration: null }, 0],
    ['a song and a duration', { songId: 's1', songDuration: 1000 }, 1],
  ])('TIME_UPDATE with %s', async (_label, extra, count) => {
    const { env, player, events } = setup();
    await player.init();
    await player.connectNewSpeaker(A);
    env.deliver('TIME_UPDATE', { ...native, ...extra });
    await settle();
    expect(events).toHaveLength(count);
  });

  it('SONG_ENDED without a duration reports 0; LOAD_FAILED names the backup song', async () => {
    const { env, cache, player, events } = setup();
    cache.songs.set('b1', song('b1'));
    await player.setBackupSong('b1');
    await player.init();
    await player.connectNewSpeaker(A);
    env.deliver('SONG_ENDED', { ...native, songDuration: null });
    env.deliver('LOAD_FAILED', native);
    await settle();
    expect(events.map((e) => [e.type, e.duration ?? e.backupSong])).toEqual([
      [PlayerEventType.SONG_ENDED, 0],
      [PlayerEventType.LOAD_FAILED, 'b1'],
    ]);
  });

  it('one listener that throws does not keep the event from the others', async () => {
    const { env, player, events } = setup();
    player.addEventListener({
      onPlayerEvent: () => {
        throw new Error('bad listener');
      },
    });
    const late: PlayerEvent[] = [];
    const lateListener = { onPlayerEvent: (e: PlayerEvent) => late.push(e) };
    player.addEventListener(lateListener);
    player.addEventListener(lateListener);
    await player.init();
    await player.connectNewSpeaker(A);
    env.deliver('PLAYING', native);
    await settle();
    expect(events).toHaveLength(1);
    expect(late).toHaveLength(1);
    player.removeEventListener(lateListener);
    env.deliver('PAUSED', native);
    await settle();
    expect(late).toHaveLength(1);
  });
});

describe('commands while active', () => {
  it('fan out to every speaker; one failing speaker does not stop the others', async () => {
    const { env, player } = setup();
    await player.connectNewSpeaker(A);
    await player.connectNewSpeaker(B);
    env.native.answer('play', { error: 'boom' }, A);
    await player.play();
    await player.seek(999);
    await player.stop();
    await settle();
    expect(env.native.calls.map((c) => [c.cmd, c.args[1]])).toEqual([
      ['play', A],
      ['play', B],
      ['seek', A],
      ['seek', B],
      ['stop', A],
      ['stop', B],
    ]);
    expect(console.error).toHaveBeenCalledWith(`Failed to issue play command for ${A}: boom`);
    // The user hears of it; the native player is there, so none is set up again.
    expect(env.failures).toEqual(['play']);
    expect(env.recreated).toEqual([]);
  });

  it.each([
    ['two speakers answer the first one', [A, B], {}, 4321],
    ['a failure on the second speaker is logged', [A, B], { [B]: { error: 'b down' } }, 4321],
    ['no speaker answers 0 without a call', [], {}, 0],
  ])('pause: %s', async (_label, speakers, failures, expected) => {
    const { env, player } = setup();
    for (const s of speakers) await player.connectNewSpeaker(s);
    env.native.answer('pause', { value: 4321 }, A);
    env.native.answer('pause', { value: 1 }, B);
    for (const [device, answer] of Object.entries(failures)) env.native.answer('pause', answer, device);
    await expect(player.pause()).resolves.toBe(expected);
    await settle();
    expect(env.native.named('pause').map((a) => a[1])).toEqual(speakers);
  });

  it("pause rejects when the main speaker's call fails", async () => {
    const { env, player } = setup();
    await player.connectNewSpeaker(A);
    env.native.answer('pause', { error: 'Failed to send command: channel closed' }, A);
    await expect(player.pause()).rejects.toBe('Failed to send command: channel closed');
    expect(env.failures).toEqual(['pause']);
  });

  it("mixer: the state first, then every speaker, then the now-playing volume; the zone's volume is the page's record", async () => {
    const { env, player } = setup();
    await player.connectNewSpeaker(A);
    await player.connectNewSpeaker(B);
    // A native player without a song answers a default, never the zone's.
    env.native.answer('get_volume', { value: 0 }, A);
    await player.mixer.setVolume(0.4);
    expect(player.getState().volume).toBe(0.4);
    await expect(player.mixer.getVolume()).resolves.toBe(0.4);
    expect(env.native.calls.map((c) => c.cmd)).toEqual(['set_volume', 'set_volume', 'set_now_playing_volume']);
    expect(env.native.named('set_now_playing_volume')).toEqual([[0.4]]);
  });

  it('mixer: shares the volume only once every speaker has taken the new one', async () => {
    const { env, player } = setup();
    await player.connectNewSpeaker(A);
    let taken!: () => void;
    env.native.answer('set_volume', { pending: new Promise<void>((resolve) => (taken = resolve)) });
    const setting = player.mixer.setVolume(0.4);
    await vi.advanceTimersByTimeAsync(0);
    expect(env.native.calls.map((c) => c.cmd)).toEqual(['set_volume']);
    taken();
    await setting;
    expect(env.native.calls.map((c) => c.cmd)).toEqual(['set_volume', 'set_now_playing_volume']);
  });
});

describe('commands while another device is active', () => {
  it.each([
    ['play', (p: NativeZonePlayer) => p.play(), { status: PlayStatus.PLAYING }],
    ['pause', (p: NativeZonePlayer) => p.pause(), { status: PlayStatus.PAUSED }],
    [
      'stop',
      (p: NativeZonePlayer) => p.stop(),
      { songId: undefined, positionMs: 0, positionMeasuredAt: 1_000_000, status: PlayStatus.STOPPED },
    ],
    ['seek', (p: NativeZonePlayer) => p.seek(5000), { positionMs: 5000 }],
    ['volume', (p: NativeZonePlayer) => p.mixer.setVolume(0.3), { volume: 0.3 }],
  ])('%s changes only the state', async (_label, act, change) => {
    const { env, player } = setup();
    await player.connectNewSpeaker(A);
    env.active = false;
    env.setPlayerState(ZONE, { positionMs: 700 });
    const answer = await act(player);
    expect(env.native.calls).toEqual([]);
    expect(player.getState()).toMatchObject(change);
    if (_label === 'pause') expect(answer).toBe(700);
  });

  it('load sets the state, seeks and plays or pauses without a native call', async () => {
    const { env, cache, player } = setup();
    cache.songs.set('s1', song('s1'));
    env.active = false;
    await player.connectNewSpeaker(A);
    await player.load('s1', 2500, false);
    expect(env.native.calls).toEqual([]);
    expect(player.getState()).toMatchObject({
      songId: 's1',
      positionMs: 2500,
      status: PlayStatus.PAUSED,
      durationInSeconds: 200,
    });
    await expect(player.mixer.getVolume()).resolves.toBe(1);
  });
});

describe('load', () => {
  it("sends load then the zone volume to each speaker, with the record's URL and duration", async () => {
    const { env, cache, player } = setup();
    cache.songs.set('s1', song('s1'));
    await player.connectNewSpeaker(A);
    await player.connectNewSpeaker(B);
    env.setPlayerState(ZONE, { volume: 0.6 });
    await player.load('s1', 1234, true);
    expect(env.native.calls.map((c) => c.cmd)).toEqual(['load', 'set_volume', 'load', 'set_volume']);
    expect(env.native.named('load')[1]).toEqual([
      ZONE,
      B,
      's1',
      'https://media.test/s1.mp3?Signature=x',
      200,
      1234,
      true,
    ]);
    expect(env.native.named('set_volume')[0]).toEqual([ZONE, A, 0.6]);
    expect(player.getState()).toMatchObject({ songId: 's1', positionMs: 1234, durationInSeconds: 200 });
  });

  it('a failed load call emits LOAD_FAILED with the request id and the backup song', async () => {
    const { env, cache, player, events } = setup();
    cache.songs.set('s1', song('s1'));
    cache.songs.set('b1', song('b1'));
    await player.setBackupSong('b1');
    await player.connectNewSpeaker(A);
    env.setPlayerState(ZONE, { playRequestId: 55 });
    env.native.answer('load', { error: 'Failed to send command: channel closed' });
    await player.load('s1', 0, true);
    await settle();
    expect(events).toEqual([
      { type: PlayerEventType.LOAD_FAILED, playRequestId: 55, failReason: 'UNKNOWN', backupSong: 'b1', zoneId: ZONE },
    ]);
  });

  it('a song that cannot be fetched is loaded without URL and duration', async () => {
    const { env, player } = setup();
    env.online = false;
    await player.connectNewSpeaker(A);
    await player.load('nowhere', 0, true);
    expect(console.error).toHaveBeenCalledWith('Error fetching song', new Error('Unknown error fetching song'));
    expect(env.native.named('load')).toEqual([[ZONE, A, 'nowhere', undefined, undefined, 0, true]]);
  });

  it('the backup song is loaded from its held record without asking the cache', async () => {
    const { env, cache, player } = setup();
    cache.songs.set('b1', song('b1'));
    await player.setBackupSong('b1');
    cache.requests = [];
    env.online = false;
    await player.connectNewSpeaker(A);
    await player.load('b1', 0, true);
    expect(cache.requests).toEqual([]);
    expect(env.native.named('load')[0][3]).toBe('https://media.test/b1.mp3?Signature=x');
  });
});

describe('fetchSong', () => {
  it.each([
    ['the cache answers in time', 2_999, 'resolves'],
    ['the cache is slower than 3,000 ms', 3_001, 'Timeout fetching song'],
  ])('online, %s', async (_label, delay, outcome) => {
    const { cache, player } = setup();
    cache.hold.set('s1', new Promise((resolve) => setTimeout(() => resolve(song('s1')), delay)));
    const result = player.fetchSong('s1').then(
      (s) => (s.id === 's1' ? 'resolves' : 'wrong'),
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(3_500);
    await expect(result).resolves.toBe(outcome);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['online, the cache has no record', true, {}, 'Unknown error fetching song'],
    [
      'offline, no downloaded playlist holds it',
      false,
      { p1: { id: 'p1', song_playlists: [] } },
      'Unknown error fetching song',
    ],
    [
      'offline, the first playlist in key order holds it',
      false,
      {
        p1: 'legacy entry',
        p2: { id: 'p2', song_playlists: [{ song: song('s1', { name: 'from p2' }) }] },
        p3: { id: 'p3', song_playlists: [{ song: song('s1', { name: 'from p3' }) }] },
      },
      'from p2',
    ],
  ])('%s', async (_label, online, playlists, outcome) => {
    const { env, player } = setup();
    env.online = online;
    env.playlists = playlists;
    const result = await player.fetchSong('s1').then(
      (s) => s.name,
      (e: Error) => e.message,
    );
    expect(result).toBe(outcome);
  });
});

describe('speakers', () => {
  it.each([
    ['playing', PlayStatus.PLAYING, true, 10_000 + 2_000],
    ['loading', PlayStatus.LOADING, true, 10_000],
    ['paused', PlayStatus.PAUSED, false, 10_000],
  ])(
    'a new speaker while the zone is %s loads the song on that speaker alone',
    async (_label, status, autoplay, position) => {
      const { env, cache, player } = setup();
      cache.songs.set('s1', song('s1'));
      await player.connectNewSpeaker(A);
      await player.connectNewSpeaker(B);
      await player.load('s1', 10_000, autoplay);
      env.setPlayerState(ZONE, { status, positionMs: 10_000, positionMeasuredAt: env.clock - 2_000 });
      env.native.calls = [];
      await player.connectNewSpeaker(C);
      expect(env.native.named('load')).toEqual([
        [ZONE, C, 's1', 'https://media.test/s1.mp3?Signature=x', 200, position, autoplay],
      ]);
      expect(player.speakerIds).toEqual([A, B, C]);
      expect(player.mainSpeaker).toBe(A);
    },
  );

  it.each([
    ['no song', { songId: undefined }, true],
    ['another device is active', { songId: 's1' }, false],
  ])('a new speaker with %s loads nothing', async (_label, state, active) => {
    const { env, player } = setup();
    env.setPlayerState(ZONE, state);
    env.active = active;
    await player.connectNewSpeaker(A);
    expect(env.native.calls).toEqual([]);
    expect(player.mainSpeaker).toBe(A);
  });

  it('an already connected speaker changes nothing; clearSpeakers empties the list', async () => {
    const { env, cache, player } = setup();
    cache.songs.set('s1', song('s1'));
    env.setPlayerState(ZONE, { songId: 's1', status: PlayStatus.PLAYING });
    await player.connectNewSpeaker(A);
    env.native.calls = [];
    await player.connectNewSpeaker(A);
    expect(env.native.calls).toEqual([]);
    expect(player.speakerIds).toEqual([A]);
    player.clearSpeakers();
    expect([player.speakerIds, player.mainSpeaker]).toEqual([[], undefined]);
  });
});

describe('backup song', () => {
  it.each([
    ['the same song again sends nothing', ['b1', 'b1'], [['download_songs', 'b1']]],
    [
      'a new song deletes the old one before downloading',
      ['b1', 'b2'],
      [
        ['download_songs', 'b1'],
        ['delete_songs', 'b1'],
        ['download_songs', 'b2'],
      ],
    ],
  ])('%s', async (_label, ids, expected) => {
    const { env, cache, player } = setup();
    for (const id of ids) cache.songs.set(id, song(id));
    for (const id of ids) await player.setBackupSong(id);
    expect(env.native.calls.map((c) => [c.cmd, (c.args[0] as { id: string }[])[0].id])).toEqual(expected);
    expect(env.native.named('download_songs')[0]).toEqual([
      [{ id: ids[0], signedUrl: `https://media.test/${ids[0]}.mp3?Signature=x`, duration: 200 }],
      { id: 'backup' },
    ]);
    expect(
      env.native.named('delete_songs').every((a) => a[2] === false && (a[1] as { id: string }).id === 'backup'),
    ).toBe(true);
    expect(player.getBackupSongId()).toBe(ids[ids.length - 1]);
  });

  it.each([
    ['the same song', ['b1', 'b1'], [['download_songs', 'b1']]],
    [
      'two songs',
      ['b1', 'b2'],
      [
        ['download_songs', 'b1'],
        ['delete_songs', 'b1'],
        ['download_songs', 'b2'],
      ],
    ],
  ])(
    'two calls close together for %s run one after the other and leave no orphan download',
    async (_label, ids, expected) => {
      const { env, cache, player } = setup();
      let release!: () => void;
      cache.hold.set(
        'b1',
        new Promise((resolve) => {
          release = () => resolve(song('b1'));
        }),
      );
      cache.songs.set('b2', song('b2'));
      const first = player.setBackupSong(ids[0]);
      const second = player.setBackupSong(ids[1]);
      await settle();
      expect(env.native.calls).toEqual([]);
      release();
      await Promise.all([first, second]);
      expect(env.native.calls.map((c) => [c.cmd, (c.args[0] as { id: string }[])[0].id])).toEqual(expected);
      expect(player.getBackupSongId()).toBe(ids[1]);
    },
  );

  it('a song that cannot be fetched fails, after the old one is deleted, and holds none; the next call still runs', async () => {
    const { env, cache, player } = setup();
    cache.songs.set('b1', song('b1'));
    cache.songs.set('b3', song('b3'));
    await player.setBackupSong('b1');
    env.native.answer('delete_songs', { error: 'Failed to delete audio file: ...' });
    await expect(player.setBackupSong('missing')).rejects.toThrow('Backup Song could not be fetched');
    expect(player.getBackupSongId()).toBeUndefined();
    await player.setBackupSong('b3');
    expect(player.getBackupSongId()).toBe('b3');
    expect(env.native.named('delete_songs')).toHaveLength(1);
  });

  it('offline, the record comes from the downloaded playlists', async () => {
    const { env, cache, player } = setup();
    env.online = false;
    env.playlists = { p1: { id: 'p1', song_playlists: [{ song: song('b1') }] } };
    await player.setBackupSong('b1');
    expect(cache.requests).toEqual([]);
    expect(player.getBackupSongId()).toBe('b1');
  });
});

describe('now playing', () => {
  async function playing(env: FakeEnvironment, player: NativeZonePlayer) {
    await player.init();
    await player.connectNewSpeaker(A);
    env.setPlayerState(ZONE, { song: song('s1'), songId: 's1' });
    env.deliver('LOADING', { playerId: ZONE, deviceId: A, songId: 's1', positionMs: 0, positionMeasuredAt: env.clock });
    env.deliver('PLAYING', { playerId: ZONE, deviceId: A, songId: 's1', positionMs: 0, positionMeasuredAt: env.clock });
    await settle();
  }

  it("LOADING sends the metadata, then the status; the playlist cover wins over the song's", async () => {
    const { env, player } = setup();
    env.queueImage = 'https://images.test/playlist.jpg';
    await playing(env, player);
    expect(env.native.calls.map((c) => c.cmd)).toEqual([
      'set_now_playing_metadata',
      'set_now_playing_playback_status',
      'set_now_playing_playback_status',
    ]);
    expect(env.native.named('set_now_playing_metadata')[0][0]).toEqual({
      title: 'Song s1',
      artist: 'Artist s1',
      album: 'Velmora',
      artwork: 'https://images.test/playlist.jpg',
      duration: 200_000,
    });
    expect(env.native.named('set_now_playing_playback_status')[1][0]).toEqual({
      play_status: PlayStatus.PLAYING,
      position_ms: 0,
    });
  });

  it('a cover path relative to the image host is sent as its full address', async () => {
    const { env, player } = setup();
    env.queueImage = 'images/playlist-playlist-01.png';
    await playing(env, player);
    const { config } = await import('../config');
    expect(env.native.named('set_now_playing_metadata')[0][0]).toMatchObject({
      artwork: `${config.ICDN_LINK}/images/playlist-playlist-01.png`,
    });
  });

  it.each([
    ['a path under the image host', 'images/playlist.png', `${config.ICDN_LINK}/images/playlist.png`],
    ['an empty path', '', undefined],
  ])('a cover given as %s is handed over by its address', async (_label, path, artwork) => {
    const { env, player } = setup();
    env.queueImage = path;
    await playing(env, player);
    expect(env.native.named('set_now_playing_metadata')[0][0]).toMatchObject({ artwork });
  });

  it.each([
    ['Advanced Mode is on', { advanced: true, active: true }],
    ['another device is active', { advanced: false, active: false }],
  ])('nothing is sent while %s', async (_label, flags) => {
    const { env, player } = setup();
    Object.assign(env, flags);
    await playing(env, player);
    await player.setMediaMetadata();
    await player.setNowPlayingVolume();
    await player.setNowPlayingPlaybackStatus();
    expect(env.native.calls.filter((c) => c.cmd.startsWith('set_now_playing'))).toEqual([]);
  });

  it('without a song record the metadata is empty and the status has no position', async () => {
    const { env, player } = setup();
    await player.setMediaMetadata();
    await player.setNowPlayingPlaybackStatus();
    expect(env.native.calls.map((c) => c.args[0])).toEqual([{}, { play_status: PlayStatus.STOPPED }]);
  });

  it('a failing volume query sends volume 1', async () => {
    const { env, player } = setup();
    await player.connectNewSpeaker(A);
    env.native.answer('get_volume', { error: 'gone' });
    await player.setNowPlayingVolume();
    expect(env.native.named('set_now_playing_volume')).toEqual([[1]]);
  });
});

describe('the shown status is what the native players do here', () => {
  async function playing() {
    const context = setup();
    await context.player.init();
    context.cache.songs.set('s1', song('s1'));
    context.env.connectTo = context.player;
    return context;
  }

  // Speaker A loads s1 from `loadedAt` and plays it from `playingAt`.
  async function playingOnA(loadedAt: number, playingAt: number) {
    const context = await playing();
    const { env, player } = context;
    await player.connectNewSpeaker(A);
    await player.load('s1', loadedAt, true);
    env.deliver('PLAYING', {
      playerId: ZONE,
      deviceId: A,
      songId: 's1',
      positionMs: playingAt,
      positionMeasuredAt: env.clock,
    });
    await settle();
    return context;
  }

  it.each([
    ['playing resumes playing', true],
    ['paused stays paused', false],
  ])(
    'a state restored before any native player exists is shown paused, then applied to the first speaker: %s',
    async (_label, autoplay) => {
      const { env, player } = await playing();
      env.setPlayerState(ZONE, { status: PlayStatus.PLAYING, volume: 0.35 });
      await player.load('s1', 30_000, autoplay);
      expect(env.native.calls).toEqual([]);
      expect(player.getState()).toMatchObject({ songId: 's1', positionMs: 30_000, status: PlayStatus.PAUSED });

      await player.connectNewSpeaker(A);
      expect(env.native.calls.map((c) => [c.cmd, ...c.args])).toEqual([
        ['load', ZONE, A, 's1', 'https://media.test/s1.mp3?Signature=x', 200, 30_000, autoplay],
        ['set_volume', ZONE, A, 0.35],
      ]);
    },
  );

  it('a play, pause or seek given before the native player exists is what the speaker gets', async () => {
    const { env, player } = await playing();
    await player.load('s1', 0, true);
    await player.pause();
    await player.seek(45_000);
    expect(env.recreated).toEqual([]);
    await player.connectNewSpeaker(A);
    expect(env.native.named('load')).toEqual([
      [ZONE, A, 's1', 'https://media.test/s1.mp3?Signature=x', 200, 45_000, false],
    ]);
  });

  it.each([
    ['play', (p: NativeZonePlayer) => p.play(), true],
    ['pause', (p: NativeZonePlayer) => p.pause(), false],
    ['seek', (p: NativeZonePlayer) => p.seek(5_000), true],
  ])(
    '%s that finds no native player sets it up again and the speaker is given the wanted playback',
    async (_command, run, autoplay) => {
      const { env, player } = await playingOnA(1_000, 2_000);
      expect(player.getState().status).toBe(PlayStatus.PLAYING);
      // The mode rule (or anything else) cleared the native player meanwhile.
      env.native.missing.add(A);
      env.recreatable = [A];
      env.native.calls = [];
      env.clock += 3_000;
      await run(player);
      await vi.advanceTimersByTimeAsync(0);
      await settle();
      expect(env.recreated).toEqual([ZONE]);
      // Playing on from 2 s for 3 s; the seek's own place.
      const position = 5_000;
      expect(env.native.named('load')).toEqual([
        [ZONE, A, 's1', 'https://media.test/s1.mp3?Signature=x', 200, position, autoplay],
      ]);
      expect(player.speakerIds).toEqual([A]);
      expect(env.failures).toEqual([]);
    },
  );

  it('a play that no native player can be set up for is shown to the user, and the zone shows paused', async () => {
    const { env, player } = await playingOnA(1_000, 1_000);
    env.native.missing.add(A);
    await player.play();
    await vi.advanceTimersByTimeAsync(0);
    await settle();
    expect(env.recreated).toEqual([ZONE]);
    expect(env.failures).toEqual(['play']);
    expect(player.speakerIds).toEqual([]);
    expect(player.getState().status).toBe(PlayStatus.PAUSED);
  });

  it('a native player lost again and again is not asked for forever', async () => {
    const { env, player } = await playing();
    await player.connectNewSpeaker(A);
    await player.load('s1', 0, true);
    env.recreatable = [A];
    for (let round = 0; round < MAX_RECREATIONS + 2; round++) {
      env.native.missing.add(A);
      await player.play();
      await vi.advanceTimersByTimeAsync(0);
      await settle();
    }
    expect(env.recreated).toHaveLength(MAX_RECREATIONS);
    expect(env.failures.length).toBeGreaterThan(0);
  });

  it('a failed volume change that the native player refuses for another reason is shown to the user', async () => {
    const { env, player } = await playing();
    await player.connectNewSpeaker(A);
    env.native.answer('set_volume', { error: 'Invalid volume: nan' }, A);
    await player.mixer.setVolume(0.5);
    expect(env.failures).toEqual(['volume']);
  });

  it('cleared speakers show a playing zone paused where it stands; the next speaker resumes it there', async () => {
    const { env, player } = await playingOnA(0, 10_000);
    env.clock += 4_000;
    player.clearSpeakers();
    expect(player.getState()).toMatchObject({ status: PlayStatus.PAUSED, positionMs: 14_000 });
    env.native.calls = [];
    await player.connectNewSpeaker(B);
    expect(env.native.named('load')).toEqual([
      [ZONE, B, 's1', 'https://media.test/s1.mp3?Signature=x', 200, 14_000, true],
    ]);
  });
});
