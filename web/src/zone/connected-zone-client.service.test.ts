// @vitest-environment node
// The zone sync client against the real local service's zone sync server:
// this page's client beside two plain socket.io devices of the same zone, a
// browser and a second computer.
import { afterEach, beforeEach, describe, expect, inject, it, vi } from 'vitest';
import { songActionKey } from '../api/actions';
import {
  DeviceType,
  MessageType,
  PlayStatus,
  RepeatMode,
  ShuffleMode,
  SongAction,
  type AuthResponse,
  type NotifyMessage,
} from '../shared/records';
import { createConnectedZoneClient, type ConnectedZoneClientOptions } from './connected-zone-client';
import { PlainDevice, waitUntil, zoneService } from '../testing/local-service-fixture';
import { REFUSED_RETRY_MS } from './zone-channel';
import { PlayerEventType } from './zone-client-ports';
import { currentPositionMs } from './zone-rules';
import { makeRig, playlistContext, songItems, type Rig } from '../testing/zone-test-support';

const service = zoneService(inject('localServiceOrigin'));
let auth: AuthResponse;
let zoneId: string;
let rigs: Rig[] = [];
let devices: PlainDevice[] = [];

beforeEach(async () => {
  await service.reset();
  await service.clearZoneMessages();
  auth = await service.signIn();
  zoneId = (await service.zones(auth))[0].id;
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(async () => {
  for (const rig of rigs) await rig.client.disconnect();
  for (const device of devices) device.close();
  rigs = [];
  devices = [];
  vi.restoreAllMocks();
});

interface Connected extends Rig {
  acks: number;
}

// This page's client of the zone, not connected yet.
function unconnectedClient(options: Partial<ConnectedZoneClientOptions> = {}): Rig {
  const rig = makeRig({ baseUrl: service.origin, zoneId, deviceId: 'native-1', isOnline: true, ...options });
  rigs.push(rig);
  return rig;
}

// This page's client of the zone, connected and greeted by the server.
async function nativeClient(options: Partial<ConnectedZoneClientOptions> = {}, token = auth.accessToken) {
  const rig = unconnectedClient({ deviceName: 'Bar', activateOnPlay: false, ...options }) as Connected;
  rig.acks = 0;
  await rig.client.connect({ accessToken: token, onConnect: () => rig.acks++ });
  await waitUntil('the server to know the native client', () =>
    rig.client.devices.some((d) => d.deviceId === 'native-1'),
  );
  return rig;
}

async function plainDevice(deviceId: string, type: DeviceType = DeviceType.BROWSER, token = auth.accessToken) {
  const device = new PlainDevice(service.origin, zoneId, deviceId, token, type);
  devices.push(device);
  await device.hello();
  return device;
}

// The last change wins and a message no newer than the zone is dropped: a
// plain device (on the server's clock) stamps its next message after the
// client's last change.
async function pastZoneVersion(rig: Rig) {
  await waitUntil('the clock to pass the zone version', () => Date.now() > rig.client.zoneState.version);
}

async function activeWithQueue(rig: Rig) {
  await rig.client.activate('native-1');
  await waitUntil('the native client to be active', () => rig.client.isActive);
  await rig.client.init(
    playlistContext(),
    { version: 1, queue: songItems('a', 'b', 'c') },
    true,
    0,
    RepeatMode.QUEUE,
    ShuffleMode.OFF,
  );
  await waitUntil('the first song to load', () => rig.player.loads().includes('a'));
}

describe('three devices of one zone', () => {
  it('moves the active role between devices, and the device that loses it stops', async () => {
    const rig = await nativeClient();
    const browser = await plainDevice('browser-1');
    const computer = await plainDevice('computer-2', DeviceType.NATIVE);
    await activeWithQueue(rig);

    await computer.activateSelf();
    await waitUntil('the native client to be deactivated', () => !rig.client.isActive);
    expect(rig.player.calls).toContainEqual(['stop']);
    await waitUntil('the device list to show the computer active', () =>
      rig.client.devices.some((d) => d.deviceId === 'computer-2' && d.isActive),
    );

    // The browser hands the zone back to this page's client.
    rig.player.calls = [];
    await browser.send(browser.base(MessageType.ACTIVATE, ['native-1']));
    await waitUntil('the native client to be active again', () => rig.client.isActive);
    await waitUntil('the computer to be deactivated', () => !computer.state.isActive);
    await waitUntil('the native client to resume the zone', () => rig.player.loads().length > 0);
  });

  it("carries an inactive device's commands to the active device's player", async () => {
    const rig = await nativeClient();
    const browser = await plainDevice('browser-1');
    await activeWithQueue(rig);

    await pastZoneVersion(rig);
    await browser.send(browser.base(MessageType.NEXT));
    await waitUntil('the next song to load on the native client', () => rig.player.loads().includes('b'));
    expect(rig.client.zoneState.playingQueueIndex).toBe(1);
    await waitUntil('the browser to see the new index', () => {
      const notify = browser.last(MessageType.NOTIFY) as NotifyMessage | undefined;
      return notify?.zoneState.playingQueueIndex === 1;
    });

    // The other way round: the computer plays, this page's client is a remote.
    const computer = await plainDevice('computer-2', DeviceType.NATIVE);
    await computer.activateSelf();
    await waitUntil('the native client to be deactivated', () => !rig.client.isActive);
    const callsBefore = rig.player.calls.length;
    await rig.client.next();
    await rig.client.seek(12_000);
    await waitUntil('the computer to receive the commands', () => computer.last(MessageType.SEEK));
    expect(computer.last(MessageType.NEXT)).toMatchObject({ deviceId: 'native-1', recipient: [] });
    expect(computer.last(MessageType.SEEK)).toMatchObject({ positionMs: 12_000 });
    expect(rig.player.calls.slice(callsBefore)).toEqual([]);
  });

  it('greets the server again with the current records after a reconnection', async () => {
    const rig = await nativeClient();
    await activeWithQueue(rig);
    const hellos = () => service.zoneMessages('native-1', MessageType.HELLO);
    expect(await hellos()).toHaveLength(1);

    rig.client.client!.io.engine.close();
    await waitUntil('a second hello', async () => (await hellos()).length === 2);
    const second = (await hellos())[1].message as { zoneState: { version: number }; queueState: unknown };
    expect(second.zoneState.version).toBe(rig.client.zoneState.version);
    expect(second.queueState).toEqual(rig.client.queueState);
    expect(rig.acks).toBe(2);
  });

  it('fails a pending acknowledged send when the connection drops', async () => {
    const rig = await nativeClient();
    const sent = rig.client.send(rig.client.baseMessage(MessageType.PLAY));
    rig.client.client!.io.engine.close();
    await expect(sent).rejects.toThrow('Connection lost before the acknowledgement of queue:play');
  });

  it('writes a burst of changes once per record after the debounce, and each new zone version at once', async () => {
    const rig = await nativeClient({ storageAdapterDebounceTimeout: 400 });
    await activeWithQueue(rig);
    await waitUntil('the first writes', () => rig.storage.writes.length >= 3);
    rig.storage.writes = [];
    const started = Date.now();
    await rig.client.repeat(RepeatMode.OFF);
    await rig.client.setVolume(0.3);
    await rig.client.seek(5000);
    const zoneWrites = () => rig.storage.writes.filter(([k]) => k === 'zone');
    const lastZone = () => zoneWrites().at(-1)?.[1];
    await waitUntil('the committed zone record written', () => {
      const zone = lastZone() as { volume?: number; positionMs?: number } | undefined;
      return zone?.volume === 0.3 && zone.positionMs === 5000;
    });
    await rig.client.updateQueue(songItems('a', 'b', 'c', 'd'), 0);
    rig.client.setDeviceName('Terrace');
    const others = () => rig.storage.writes.filter(([k]) => k !== 'zone');
    await waitUntil('the queue and device records written', () => others().length === 2);
    expect(Date.now() - started).toBeGreaterThanOrEqual(400);
    const written = Object.fromEntries(others());
    expect(
      others()
        .map(([k]) => k)
        .sort(),
    ).toEqual(['device', 'queue']);
    expect(lastZone()).toMatchObject({ repeat: RepeatMode.OFF, volume: 0.3, positionMs: 5000 });
    expect(written.queue).toMatchObject({ queue: songItems('a', 'b', 'c', 'd') });
    expect(written.device).toMatchObject({ name: 'Terrace' });

    // The next committed change is written too.
    const before = zoneWrites().length;
    await rig.client.repeat(RepeatMode.SONG);
    await waitUntil('the next zone write', () => zoneWrites().length > before);
    expect(lastZone()).toMatchObject({ repeat: RepeatMode.SONG });
  });
});

describe('access tokens', () => {
  beforeEach(async () => {
    await service.tokenLifetime(2);
    auth = await service.signIn();
  });

  afterEach(async () => {
    await service.tokenLifetime(3600);
  });

  async function expiredAndRefreshed() {
    await waitUntil(
      'the first access token to expire',
      async () => !(await service.accepts(auth.accessToken, auth.id)),
      10_000,
    );
    await service.tokenLifetime(3600);
    return service.refresh(auth.refreshToken);
  }

  it('reconnects a dropped socket with the token refreshed since connecting', async () => {
    let current = auth.accessToken;
    const rig = await nativeClient({ getAccessToken: () => current });
    const refreshed = await expiredAndRefreshed();
    current = refreshed.accessToken;

    // The old token is refused now, so only the new one can bring the socket back.
    const stale = new PlainDevice(service.origin, zoneId, 'stale-1', auth.accessToken);
    devices.push(stale);
    const refusal = await new Promise<Error>((resolve) => stale.socket.on('connect_error', resolve));
    expect(refusal.message).toBe('The access token is missing, wrong or expired.');

    rig.client.client!.io.engine.close();
    await waitUntil('the reconnection to be accepted', () => rig.acks === 2);
    expect(rig.client.client!.connected).toBe(true);
  });

  it('renews a refused token at once and reconnects with the new one', async () => {
    let current = auth.accessToken;
    const renewals: string[] = [];
    const renewAccessToken = async () => {
      current = (await service.refresh(auth.refreshToken)).accessToken;
      renewals.push(current);
    };
    const rig = await nativeClient({ getAccessToken: () => current, renewAccessToken });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await waitUntil(
      'the first access token to expire',
      async () => !(await service.accepts(auth.accessToken, auth.id)),
      10_000,
    );
    await service.tokenLifetime(3600);

    rig.client.client!.io.engine.close();
    // Well before the plain retry after a refusal would come.
    await waitUntil('the reconnection with the renewed token', () => rig.acks === 2, REFUSED_RETRY_MS - 1000);
    expect(renewals).toHaveLength(1);
    expect(await service.accepts(renewals[0], auth.id)).toBe(true);
  });

  it('asks again after a refusal, with the token the page holds by then', async () => {
    let current = auth.accessToken;
    const rig = await nativeClient({ getAccessToken: () => current });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await waitUntil(
      'the first access token to expire',
      async () => !(await service.accepts(auth.accessToken, auth.id)),
      10_000,
    );

    rig.client.client!.io.engine.close();
    await waitUntil('the expired token to be refused', () =>
      vi.mocked(console.error).mock.calls.some((call) => call[0] === 'Zone connection refused:'),
    );
    await service.tokenLifetime(3600);
    current = (await service.refresh(auth.refreshToken)).accessToken;
    await waitUntil('the retried connection to be accepted', () => rig.acks === 2, 20_000);
  }, 30_000);
});

describe('a connection that the server ends', () => {
  it('is asked again, as after a restart of the service', async () => {
    const rig = await nativeClient();
    await service.endZoneConnections(zoneId);
    await waitUntil('the connection to come back', () => rig.acks === 2, REFUSED_RETRY_MS + 5000);
    expect(rig.client.client!.connected).toBe(true);
    // Messages flow again on the new connection.
    rig.client.setDeviceName('Bar again');
    await waitUntil('the server to know the new name', () =>
      rig.client.devices.some((d) => d.deviceId === 'native-1' && d.name === 'Bar again'),
    );
  }, 20_000);
});

describe('a server clock 60 s ahead of the local clock', () => {
  it('keeps progress, staleness and message order right', async () => {
    const skew = 60_000;
    const localClock = () => Date.now() - skew;
    const rig = await nativeClient({ clock: localClock });
    const browser = await plainDevice('browser-1');
    await activeWithQueue(rig);
    expect(Math.abs(rig.client.serverTimeDelta - skew)).toBeLessThan(1000);

    // The player reports playing from 0 at its own (local) clock.
    await rig.client.onPlayerEvent({ type: PlayerEventType.PLAY_REQUEST_ID_CHANGED, playRequestId: 77, zoneId });
    const playingSince = Date.now();
    await rig.client.onPlayerEvent({
      type: PlayerEventType.PLAYING,
      playRequestId: 77,
      zoneId,
      songId: 'a',
      positionMs: 0,
      positionMeasuredAt: localClock(),
    });
    const notify = await waitUntil('the browser to see the zone playing', () => {
      const last = browser.last(MessageType.NOTIFY) as NotifyMessage | undefined;
      return last?.zoneState.playStatus === PlayStatus.PLAYING ? last : undefined;
    });
    // Progress as the browser works it out with the server's clock, and as
    // this client works it out: both are the time since playing began.
    const elapsed = Date.now() - playingSince;
    const seenByBrowser = currentPositionMs(notify.zoneState, Date.now());
    expect(seenByBrowser).toBeGreaterThanOrEqual(0);
    expect(Math.abs(seenByBrowser - elapsed)).toBeLessThan(1000);
    expect(Math.abs(currentPositionMs(rig.client.zoneState, rig.client.now()) - elapsed)).toBeLessThan(1000);

    // A command made before the last change is stale; one made now is not.
    const version = rig.client.zoneState.version;
    expect(Math.abs(version - Date.now())).toBeLessThan(2000);
    await browser.send(browser.base(MessageType.NEXT, [], version - 1000));
    await pastZoneVersion(rig);
    await browser.send(browser.base(MessageType.PAUSE));
    await waitUntil('the pause to arrive', () => rig.player.calls.some((c) => c[0] === 'pause'));
    expect(rig.client.zoneState.playingQueueIndex).toBe(0);
    expect(rig.player.loads()).toEqual(['a']);
  });
});

describe('with the REST client of the page', () => {
  async function apiZoneClient() {
    const { ApiClient } = await import('../api/ApiClient');
    const api = new ApiClient(`${service.origin}/api`);
    api.auth.setTokenPair(auth.accessToken, auth.refreshToken);
    const rig = makeRig({
      baseUrl: service.origin,
      zoneId,
      deviceId: 'native-1',
      activateOnPlay: false,
      isOnline: true,
      userId: auth.id,
    });
    const client = createConnectedZoneClient(
      { ...rig.client.options, getAccessToken: undefined },
      api.zoneClientServices(),
    );
    const built = { ...rig, client };
    rigs.push(built);
    await client.connect({ accessToken: auth.accessToken });
    await waitUntil('the server to know the native client', () =>
      client.devices.some((d) => d.deviceId === 'native-1'),
    );
    const playlists = await api.playlists.get({ page: 1, pageSize: 20 });
    const playlist = playlists.find((p) => p.song_playlists.length >= 3)!;
    const songIds = playlist.song_playlists.map((entry) => entry.song.id);
    return { ...built, api, playlist, songIds };
  }

  it('posts each kind of song action once per play request, and none offline', async () => {
    const { client, songIds, playlist } = await apiZoneClient();
    await client.activate('native-1');
    await waitUntil('the native client to be active', () => client.isActive);
    await client.init(
      playlistContext(playlist.id),
      { version: 1, queue: songItems(...songIds) },
      true,
      0,
      RepeatMode.QUEUE,
      ShuffleMode.OFF,
    );
    const event = { playRequestId: 501, zoneId, songId: songIds[0] };
    await client.onPlayerEvent({ ...event, type: PlayerEventType.PLAY_REQUEST_ID_CHANGED });
    await client.onPlayerEvent({
      ...event,
      type: PlayerEventType.PLAYING,
      positionMs: 0,
      positionMeasuredAt: Date.now(),
    });
    await client.onPlayerEvent({
      ...event,
      type: PlayerEventType.PAUSED,
      positionMs: 42_700,
      positionMeasuredAt: Date.now(),
    });
    await client.onPlayerEvent({
      ...event,
      type: PlayerEventType.PLAYING,
      positionMs: 42_700,
      positionMeasuredAt: Date.now(),
    });
    await waitUntil('the song actions to be recorded', async () => {
      const actions = await service.songActions();
      return actions.some((a) => a.action === SongAction.PLAY && a.repeats === 1) && actions.length === 2;
    });
    const actions = await service.songActions();
    expect(actions).toEqual(
      expect.arrayContaining([
        expect.objectContaining({
          songId: songIds[0],
          userId: auth.id,
          action: SongAction.PLAY,
          timestampInSeconds: 0,
          idempotencyKey: songActionKey(client.clientNamespace, 501, 'play'),
          // The second PLAY of the request carried the same key: a repeat.
          repeats: 1,
        }),
        expect.objectContaining({ action: SongAction.PAUSE, timestampInSeconds: 42, repeats: 0 }),
      ]),
    );

    client.setIsOnline(false);
    await client.onPlayerEvent({
      ...event,
      type: PlayerEventType.SEEKED,
      positionMs: 1000,
      positionMeasuredAt: Date.now(),
    });
    client.setIsOnline(true);
    await client.onPlayerEvent({
      ...event,
      type: PlayerEventType.SEEKED,
      positionMs: 2000,
      positionMeasuredAt: Date.now(),
    });
    await waitUntil('the online seek to be recorded', async () =>
      (await service.songActions()).some((a) => a.action === SongAction.SEEK),
    );
    expect((await service.songActions()).filter((a) => a.action === SongAction.SEEK)).toEqual([
      expect.objectContaining({ timestampInSeconds: 2, repeats: 0 }),
    ]);
  });

  it("turns shuffle off with the playlist's songs first, in their shuffled order, and added songs last", async () => {
    const { client, songIds, playlist } = await apiZoneClient();
    await client.activate('native-1');
    await waitUntil('the native client to be active', () => client.isActive);
    const added = 'song-added-by-hand';
    const shuffled = [songIds[2], added, songIds[0], songIds[1]];
    await client.init(
      playlistContext(playlist.id),
      { version: 1, queue: songItems(...shuffled) },
      true,
      0,
      RepeatMode.QUEUE,
      ShuffleMode.ON,
    );
    await client.shuffle(ShuffleMode.OFF);
    expect(client.queueState.queue.map((item) => item.id)).toEqual([songIds[2], songIds[0], songIds[1], added]);
    expect(client.zoneState).toMatchObject({ shuffle: ShuffleMode.OFF, playingQueueIndex: 0 });
  });
});

// The zone's records as the service holds them.
async function recordsOnService() {
  const answer = await fetch(`${service.origin}/__test__/zones/${zoneId}/records`);
  return (await answer.json()) as { zoneState: { playStatus: number; volume: number; positionMs: number } };
}

describe("the zone's playback as this device's native players make it", () => {
  it('a zone restored as playing before its native player exists: the hello keeps its volume, it shows paused, and the first speaker resumes it', async () => {
    const { NativeZonePlayer, PlayerEventEmitter } = await import('./native-zone-player');
    const { FakeEnvironment, FakeSongCache, song } = await import('../testing/zone-player-fakes');
    const env = new FakeEnvironment();
    const cache = new FakeSongCache();
    cache.songs.set('a', song('a'));
    // What the native side answered for a zone player it did not hold.
    env.native.missing.add('default-speaker');
    env.native.answer('get_volume', { value: 0 });
    const player = new NativeZonePlayer({ zoneId, eventEmitter: new PlayerEventEmitter(), songCache: cache }, env);
    await player.init();
    const rig = unconnectedClient({ activateOnPlay: false, player, mixer: () => player.mixer });
    const stored = Date.now() - 60_000;
    rig.storage.device = { ...rig.client.deviceState, isActive: true, version: stored };
    rig.storage.queue = { version: stored, queue: songItems('a', 'b') };
    rig.storage.zone = {
      version: stored,
      volume: 0.35,
      playStatus: PlayStatus.PLAYING,
      playingQueueIndex: 0,
      positionMs: 20_000,
      positionMeasuredAt: Date.now() - 1_000,
      repeat: RepeatMode.QUEUE,
      shuffle: ShuffleMode.OFF,
      context: playlistContext(),
    };
    env.setPlayerState(zoneId, { volume: undefined });
    env.active = true;

    await rig.client.connect({ accessToken: auth.accessToken });
    const [hello] = await waitUntil('the hello', async () => {
      const said = await service.zoneMessages('native-1', MessageType.HELLO);
      return said.length > 0 ? said : undefined;
    });
    expect((hello.message as NotifyMessage).zoneState.volume).toBe(0.35);
    expect([...env.native.named('load'), ...env.native.named('set_volume')]).toEqual([]);
    await waitUntil('the song to be known', () => player.getState().songId === 'a');
    expect(player.getState()).toMatchObject({ status: PlayStatus.PAUSED, volume: 0.35 });

    // The native provider sets the zone's player up: it is given the restored song, playing, at its volume.
    env.native.missing.clear();
    await player.connectNewSpeaker('default-speaker');
    const [load] = env.native.named('load');
    expect(load.slice(0, 3)).toEqual([zoneId, 'default-speaker', 'a']);
    expect(load[5]).toBeGreaterThanOrEqual(21_000);
    expect(load[6]).toBe(true);
    expect(env.native.named('set_volume')).toEqual([[zoneId, 'default-speaker', 0.35]]);
    expect(rig.client.zoneState.volume).toBe(0.35);
  });

  it('Play and Pause reach the player whatever the zone recorded: a restored "playing" with nothing playing is not a no-op', async () => {
    const rig = await nativeClient();
    await activeWithQueue(rig);
    rig.client.commitZoneState({ playStatus: PlayStatus.PLAYING });
    rig.player.calls = [];
    await rig.client.play();
    rig.client.commitZoneState({ playStatus: PlayStatus.PAUSED });
    await rig.client.pause();
    expect(rig.player.calls).toEqual([['play'], ['pause']]);
  });

  it('a device that leaves while it plays the zone records the zone paused on the service before its goodbye', async () => {
    const rig = await nativeClient();
    await activeWithQueue(rig);
    const event = { playRequestId: 5, zoneId, songId: 'a' };
    await rig.client.onPlayerEvent({ ...event, type: PlayerEventType.PLAY_REQUEST_ID_CHANGED });
    await rig.client.onPlayerEvent({
      ...event,
      type: PlayerEventType.PLAYING,
      positionMs: 8_000,
      positionMeasuredAt: Date.now(),
    });
    await waitUntil(
      'the service to hold the zone playing',
      async () => (await recordsOnService()).zoneState.playStatus === PlayStatus.PLAYING,
    );
    await service.clearZoneMessages();
    await rig.client.disconnect();
    rigs = [];
    const held = await waitUntil('the service to hold the zone paused', async () => {
      const records = await recordsOnService();
      return records.zoneState.playStatus === PlayStatus.PAUSED ? records : undefined;
    });
    expect(held.zoneState.positionMs).toBeGreaterThanOrEqual(8_000);
    const said = [
      ...(await service.zoneMessages('native-1', MessageType.NOTIFY)),
      ...(await service.zoneMessages('native-1', MessageType.GOODBYE)),
    ].sort((a, b) => a.at.localeCompare(b.at));
    expect(said.map((m) => m.event)).toEqual([MessageType.NOTIFY, MessageType.GOODBYE]);
  });
});

describe('a Play pressed in the first moments after start-up, before the connection', () => {
  it('is kept and played here once the records are restored; the service learns the zone playing', async () => {
    const rig = unconnectedClient();
    const stored = Date.now() - 60_000;
    rig.storage.device = { ...rig.client.deviceState, isActive: true, version: stored };
    rig.storage.queue = { version: stored, queue: songItems('a', 'b') };
    rig.storage.zone = {
      ...rig.client.zoneState,
      version: stored,
      playStatus: PlayStatus.PAUSED,
      positionMs: 5_000,
      positionMeasuredAt: stored,
      context: playlistContext(),
    };

    const pressed = rig.client.play();
    // The press runs as far as it can before the page gets to connect.
    await new Promise((resolve) => setImmediate(resolve));
    expect(rig.player.calls).toEqual([]);
    await rig.client.connect({ accessToken: auth.accessToken });
    await pressed;
    expect(rig.player.calls).toEqual([['load', 'a', 5_000, false], ['play']]);
    expect(rig.client.zoneState.playStatus).toBe(PlayStatus.PLAYING);
    await waitUntil(
      'the service to hold the zone playing',
      async () => (await recordsOnService()).zoneState.playStatus === PlayStatus.PLAYING,
    );
  });

  it("of a device that does not play the zone, reaches the zone's active device once connected", async () => {
    const computer = await plainDevice('computer-2', DeviceType.NATIVE);
    await computer.activateSelf();
    const rig = unconnectedClient({ activateOnPlay: false });

    const pressed = rig.client.play();
    await new Promise((resolve) => setImmediate(resolve));
    await rig.client.connect({ accessToken: auth.accessToken });
    await pressed;
    await waitUntil('the active computer to receive the play', () => computer.last(MessageType.PLAY));
    expect(rig.player.calls).toEqual([]);
  });
});
