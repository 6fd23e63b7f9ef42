// The REST API against the real service: sign-in, tokens, access rights,
// the shapes of every path the page calls, bad requests, CORS and the logs.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  CategoryTag,
  SongAction,
  type AuthResponse,
  type Category,
  type FavouritePlaylistEntry,
  type FavouriteSongEntry,
  type OAuthFinaliseResponse,
  type Playlist,
  type RecordedSongAction,
  type RequestLogEntry,
  type SearchKeyResponse,
  type Song,
  type User,
  type Zone,
} from '../../../web/src/shared/records';
import { call, control, DEMO, OTHER, PASSWORD, signIn, STAFF, startService } from './harness';
import { serviceForFile } from './per-file';
import { expectCategory, expectPlaylist, expectSong, expectUser, expectZone } from './shapes';

const service = serviceForFile();
let demo: AuthResponse;

beforeEach(async () => {
  await control(service, '/reset');
  demo = await signIn(service);
});

const api = (path: string) => `${service.api}${path}`;

describe('sign-in', () => {
  it('answers the user and a token pair for the right password', async () => {
    expectUser(demo);
    expect(demo).toMatchObject({ id: 'user-demo', email: DEMO, accountId: 'account-demo' });
    expect(demo.accessToken).toMatch(/^[\w-]{40,}$/);
    expect(demo.refreshToken).not.toBe(demo.accessToken);
    const staff = await signIn(service, STAFF);
    expect(staff.accountId).toBe(demo.accountId);
    const other = await signIn(service, OTHER);
    expect(other.accountId).not.toBe(demo.accountId);
  });

  it.each([
    ['a wrong password', { usernameOrEmail: DEMO, password: 'nope' }, 401],
    ['an unknown user', { usernameOrEmail: 'nobody@velmora.test', password: PASSWORD }, 401],
    ['a missing password', { usernameOrEmail: DEMO }, 400],
    ['a number for the e-mail', { usernameOrEmail: 7, password: PASSWORD }, 400],
    ['an empty e-mail', { usernameOrEmail: '', password: PASSWORD }, 400],
  ])('refuses %s', async (_, body, status) => {
    const answer = await call<{ message: string }>(api('/v1/auth/sign-in'), { method: 'POST', body });
    expect(answer.status).toBe(status);
    expect(answer.body.message.length).toBeGreaterThan(5);
    expect(answer.body).not.toHaveProperty('accessToken');
  });

  it('answers 400 with a message to a body that is not JSON, and keeps serving', async () => {
    const answer = await call<{ message: string }>(api('/v1/auth/sign-in'), { method: 'POST', body: '{oops' });
    expect(answer.status).toBe(400);
    expect(answer.body.message).toMatch(/JSON/);
    expect((await call(api('/v1/health-check'))).status).toBe(200);
  });
});

describe('tokens', () => {
  it('refuses an expired access token with 401, and a refresh gives a pair that works', async () => {
    await control(service, '/token-lifetime', { seconds: 0 });
    const short = await signIn(service);
    const refused = await call(api(`/v1/user/${short.id}`), { token: short.accessToken });
    expect(refused.status).toBe(401);
    await control(service, '/token-lifetime', { seconds: 3600 });
    const refreshed = await call<AuthResponse>(api('/v1/auth/refresh'), {
      method: 'POST',
      body: { refreshToken: short.refreshToken },
    });
    expect(refreshed.status).toBe(200);
    expectUser(refreshed.body);
    expect(refreshed.body.accessToken).not.toBe(short.accessToken);
    const user = await call<User>(api(`/v1/user/${short.id}`), { token: refreshed.body.accessToken });
    expect(user.status).toBe(200);
  });

  it('lets two refreshes sent at once both succeed, and refuses unknown refresh tokens', async () => {
    const [a, b] = await Promise.all(
      [0, 1].map(() =>
        call<AuthResponse>(api('/v1/auth/refresh'), { method: 'POST', body: { refreshToken: demo.refreshToken } }),
      ),
    );
    expect(a.status).toBe(200);
    expect(b.status).toBe(200);
    expect(a.body.accessToken).not.toBe(b.body.accessToken);
    const wrong = await call(api('/v1/auth/refresh'), { method: 'POST', body: { refreshToken: 'made-up' } });
    expect(wrong.status).toBe(401);
    const missing = await call(api('/v1/auth/refresh'), { method: 'POST', body: {} });
    expect(missing.status).toBe(400);
  });

  it.each([
    ['no token', undefined],
    ['a wrong token', 'not-a-token'],
  ])('answers 401 to a request with %s', async (_, token) => {
    const answer = await call(api('/v1/category'), { token });
    expect(answer.status).toBe(401);
  });
});

describe("access to another account's or user's data", () => {
  it.each([
    ['GET', '/v1/account/account-other/zones'],
    ['GET', '/v1/account/account-demo/zones/zone-bistro'],
    ['PATCH', '/v1/account/account-demo/zones/zone-bistro'],
    ['DELETE', '/v1/account/account-demo/zones/zone-bistro'],
    ['GET', '/v1/account/account-other/zones/zone-bistro'],
    ['GET', '/v1/user/user-other'],
    ['GET', '/v1/user/user-staff/favorites/songs'],
    ['POST', '/v1/user/user-other/favorites/playlists'],
    ['GET', '/v1/typesense/api-key/user/user-other'],
  ])('%s %s is forbidden', async (method, path) => {
    const body =
      method === 'PATCH' ? { name: 'Taken over' } : method === 'POST' ? { playlistId: 'playlist-01' } : undefined;
    const answer = await call<{ message: string }>(api(path), { method, token: demo.accessToken, body });
    expect(answer.status).toBe(403);
    expect(answer.body.message).toBeTruthy();
  });
});

describe('the paths the page calls', () => {
  it('user, categories, category songs and playlists', async () => {
    const token = demo.accessToken;
    const user = await call<User>(api('/v1/user/user-demo'), { token });
    expectUser(user.body);
    expect(user.body.firstName).toBe('Dana');

    const categories = await call<Category[]>(api('/v1/category'), { token });
    expect(categories.status).toBe(200);
    categories.body.forEach(expectCategory);
    // Every row of the home page has a category.
    const tags = new Set(categories.body.flatMap((c) => c.tagIds));
    for (const tag of Object.values(CategoryTag)) expect(tags).toContain(tag);

    const one = await call<Category>(api('/v1/category/category-01'), { token });
    expectCategory(one.body);
    const songs = await call<Song[]>(api('/v1/song?categoryId=category-01'), { token });
    expect(songs.status).toBe(200);
    songs.body.forEach((s) => expectSong(s, false));
    const playlists = await call<Playlist[]>(api('/v1/playlist?categoryId=category-01'), { token });
    expect(playlists.body.map((p) => p.id)).toEqual(['playlist-01', 'playlist-02']);
    // A category without songs (or without playlists) answers 204 for that list.
    expect((await call(api('/v1/song?categoryId=category-06'), { token })).status).toBe(204);
    expect((await call(api('/v1/playlist?categoryId=category-07'), { token })).status).toBe(204);
    expect((await call(api('/v1/category/category-99'), { token })).status).toBe(404);
  });

  it('playlists: one with and without audio, popular, newest first with paging, by name', async () => {
    const token = demo.accessToken;
    const plain = await call<Playlist>(api('/v1/playlist/playlist-01'), { token });
    expectPlaylist(plain.body, false);
    expect(plain.body.song_playlists.length).toBe(8);
    expect(plain.body.bannerImage?.filePath).toMatch(/^images\//);
    const withAudio = await call<Playlist>(api('/v1/playlist/playlist-01?withAudio=true'), { token });
    expectPlaylist(withAudio.body, true);
    const empty = await call<Playlist>(api('/v1/playlist/playlist-13'), { token });
    expect(empty.body.song_playlists).toEqual([]);
    expect(empty.body.bannerImage).toBeNull();

    const popular = await call<Playlist[]>(api('/v1/playlist/popular-playlists'), { token });
    expect(popular.body.length).toBeGreaterThanOrEqual(3);
    popular.body.forEach((p) => expectPlaylist(p));

    const all = await call<Playlist[]>(api('/v1/playlist?orderBy=createdAt'), { token });
    expect(all.body.length).toBeGreaterThanOrEqual(12);
    const dates = all.body.map((p) => p.createdAt);
    expect([...dates].sort().reverse()).toEqual(dates);
    const page1 = await call<Playlist[]>(api('/v1/playlist?orderBy=createdAt&page=1&pageSize=5'), { token });
    const page3 = await call<Playlist[]>(api('/v1/playlist?orderBy=createdAt&page=3&pageSize=5'), { token });
    const page4 = await call<Playlist[]>(api('/v1/playlist?orderBy=createdAt&page=4&pageSize=5'), { token });
    expect(page1.body.map((p) => p.id)).toEqual(all.body.slice(0, 5).map((p) => p.id));
    expect(page3.body.map((p) => p.id)).toEqual(all.body.slice(10, 15).map((p) => p.id));
    expect(page4.body).toEqual([]);

    const byName = await call<Playlist[]>(api('/v1/playlist/search?name=lounge'), { token });
    expect(byName.body.map((p) => p.name)).toEqual(['Lobby Lounge']);
    expect((await call(api('/v1/playlist/nothing-here'), { token })).status).toBe(404);
  });

  it('a song with its signed audio address', async () => {
    const song = await call<Song>(api('/v1/song/song-03'), { token: demo.accessToken });
    expectSong(song.body, true);
    expect(song.body.audio!.filePath).toContain(`${service.origin}/media/song-03.ogg?`);
    const expires = Number(new URL(song.body.audio!.filePath).searchParams.get('Expires'));
    expect(expires).toBeGreaterThan(Date.now() / 1000 + 3600);
  });

  it('favourites: read, add, add again, remove', async () => {
    const token = demo.accessToken;
    const songs = await call<FavouriteSongEntry[]>(api('/v1/user/user-demo/favorites/songs'), { token });
    expect(songs.body.map((e) => e.song?.id)).toEqual(['song-03', 'song-11', 'song-19']);
    songs.body.forEach((e) => expectSong(e.song!, false));
    const playlists = await call<FavouritePlaylistEntry[]>(api('/v1/user/user-demo/favorites/playlists'), { token });
    expect(playlists.body.map((e) => e.playlist?.id)).toEqual(['playlist-01', 'playlist-03']);

    for (let i = 0; i < 2; i++) {
      const added = await call(api('/v1/user/user-demo/favorites/songs'), {
        method: 'POST',
        token,
        body: { songId: 'song-20' },
      });
      expect(added.status).toBe(201);
    }
    const after = await call<FavouriteSongEntry[]>(api('/v1/user/user-demo/favorites/songs'), { token });
    expect(after.body.map((e) => e.songId)).toEqual(['song-03', 'song-11', 'song-19', 'song-20']);
    const removed = await call(api('/v1/user/user-demo/favorites/songs/song-03'), { method: 'DELETE', token });
    expect(removed.status).toBe(204);
    expect((await call(api('/v1/user/user-demo/favorites/songs/song-03'), { method: 'DELETE', token })).status).toBe(
      404,
    );

    const addPlaylist = await call(api('/v1/user/user-demo/favorites/playlists'), {
      method: 'POST',
      token,
      body: { playlistId: 'playlist-09' },
    });
    expect(addPlaylist.status).toBe(201);
    const removePlaylist = await call(api('/v1/user/user-demo/favorites/playlists/playlist-01'), {
      method: 'DELETE',
      token,
    });
    expect(removePlaylist.status).toBe(204);
    const final = await call<FavouritePlaylistEntry[]>(api('/v1/user/user-demo/favorites/playlists'), { token });
    expect(final.body.map((e) => e.playlistId)).toEqual(['playlist-03', 'playlist-09']);
    const unknown = await call(api('/v1/user/user-demo/favorites/songs'), {
      method: 'POST',
      token,
      body: { songId: 'song-99' },
    });
    expect(unknown.status).toBe(404);
  });

  it('zones: list, create, rename, read and delete', async () => {
    const token = demo.accessToken;
    const zones = await call<Zone[]>(api('/v1/account/account-demo/zones'), { token });
    expect(zones.body.map((z) => z.name)).toEqual(['Reception', 'Treatment Room']);
    zones.body.forEach(expectZone);

    const created = await call<Zone>(api('/v1/account/account-demo/zones'), {
      method: 'POST',
      token,
      body: { name: 'Mobile Treatments' },
    });
    expect(created.status).toBe(201);
    expectZone(created.body);
    const renamed = await call<Zone>(api(`/v1/account/account-demo/zones/${created.body.id}`), {
      method: 'PATCH',
      token,
      body: { name: 'Poolside' },
    });
    expect(renamed.body.name).toBe('Poolside');
    const read = await call<Zone>(api(`/v1/account/account-demo/zones/${created.body.id}`), { token });
    expect(read.body.name).toBe('Poolside');
    const page = await call<Zone[]>(api('/v1/account/account-demo/zones?page=2&pageSize=2'), { token });
    expect(page.body.map((z) => z.name)).toEqual(['Poolside']);
    const deleted = await call(api(`/v1/account/account-demo/zones/${created.body.id}`), { method: 'DELETE', token });
    expect(deleted.status).toBe(200);
    expect((await call(api(`/v1/account/account-demo/zones/${created.body.id}`), { token })).status).toBe(404);
  });

  it.each([
    [{ name: 'abc' }, /fewer than 4|must NOT have fewer/],
    [{ name: 'x'.repeat(101) }, /more than 100|must NOT have more/],
    [{}, /required property 'name'/],
    [{ name: 12345 }, /must be string/],
  ])('refuses the zone body %j with 400 and a message', async (body, message) => {
    const answer = await call<{ message: string }>(api('/v1/account/account-demo/zones'), {
      method: 'POST',
      token: demo.accessToken,
      body,
    });
    expect(answer.status).toBe(400);
    expect(answer.body.message).toMatch(message);
  });

  it('the search key answers a key for the user', async () => {
    const answer = await call<SearchKeyResponse>(api('/v1/typesense/api-key/user/user-demo'), {
      token: demo.accessToken,
    });
    expect(answer.body.apiKey).toMatch(/^[\w-]+\.[0-9a-f]{64}$/);
  });

  it('account delete removes the user: signing in again fails until a reset', async () => {
    const staff = await signIn(service, STAFF);
    const answer = await call<{ ok: boolean }>(api('/v1/account/delete'), { method: 'POST', token: staff.accessToken });
    expect(answer.body).toEqual({ ok: true });
    expect(
      (await call(api('/v1/auth/sign-in'), { method: 'POST', body: { usernameOrEmail: STAFF, password: PASSWORD } }))
        .status,
    ).toBe(401);
    expect((await call(api('/v1/user/user-staff'), { token: staff.accessToken })).status).toBe(401);
    // The account keeps its other user and its zones.
    expect((await call<Zone[]>(api('/v1/account/account-demo/zones'), { token: demo.accessToken })).body).toHaveLength(
      2,
    );
    await control(service, '/reset');
    await signIn(service, STAFF);
  });
});

describe('song actions', () => {
  const post = (token: string, songId: string, key: string | undefined, body: unknown) =>
    call(api(`/v1/song/${songId}/action`), {
      method: 'POST',
      token,
      body,
      headers: key === undefined ? {} : { 'Idempotency-Key': key },
    });

  it('records each idempotency key once', async () => {
    await control(service, '/song-actions', undefined, 'DELETE');
    const body = { userId: 'user-demo', timestampInSeconds: 12, action: SongAction.PLAY };
    expect((await post(demo.accessToken, 'song-01', 'key-play', body)).status).toBe(201);
    expect((await post(demo.accessToken, 'song-01', 'key-play', body)).status).toBe(201);
    expect(
      (await post(demo.accessToken, 'song-01', 'key-repeat', { userId: 'user-demo', action: SongAction.REPEAT }))
        .status,
    ).toBe(201);
    const recorded = (await control(service, '/song-actions', undefined, 'GET')).body as RecordedSongAction[];
    expect(recorded).toEqual([
      expect.objectContaining({
        songId: 'song-01',
        idempotencyKey: 'key-play',
        action: SongAction.PLAY,
        timestampInSeconds: 12,
        repeats: 1,
      }),
      expect.objectContaining({
        songId: 'song-01',
        idempotencyKey: 'key-repeat',
        action: SongAction.REPEAT,
        repeats: 0,
      }),
    ]);
    expect(recorded[1]).not.toHaveProperty('timestampInSeconds');
  });

  it.each([
    ['without an idempotency key', 'song-01', undefined, { userId: 'user-demo', action: 1 }, 400],
    ['with an unknown action', 'song-01', 'k1', { userId: 'user-demo', action: 9 }, 400],
    [
      'with a text for the timestamp',
      'song-01',
      'k2',
      { userId: 'user-demo', action: 1, timestampInSeconds: '3' },
      400,
    ],
    ['for another user', 'song-01', 'k3', { userId: 'user-staff', action: 1 }, 403],
    ['for an unknown song', 'song-99', 'k4', { userId: 'user-demo', action: 1 }, 404],
  ])('refuses an action %s', async (_, songId, key, body, status) => {
    expect((await post(demo.accessToken, songId, key, body)).status).toBe(status);
  });
});

describe('outside-provider sign-in', () => {
  const state = '0123456789abcdef0123456789abcdef';

  it('serves a page whose link carries a single-use code that finalise exchanges once', async () => {
    const page = await call<string>(
      api(`/v1/auth/oauth2/google?type=signin&target=linux&rudder_fbc=&rudder_anonymous_id=&state=${state}`),
    );
    expect(page.status).toBe(200);
    expect(page.headers.get('content-type')).toMatch(/text\/html/);
    expect(page.body).toContain('Continue as Dana Moreau');
    // Both links give the program's state back unchanged.
    const code = new RegExp(`href="velmora://auth\\?app_code=([\\w-]+)&#38;state=${state}"`).exec(page.body)?.[1];
    expect(code).toBeTruthy();
    expect(page.body).toMatch(new RegExp(`href="velmora://auth\\?errorMessage=[^"&]+&#38;state=${state}"`));

    const first = await call<OAuthFinaliseResponse>(api(`/v1/auth/oauth2/finalise?app_code=${code}`));
    expect(first.status).toBe(200);
    expectUser(first.body.auth);
    expect(first.body.auth.id).toBe('user-demo');
    const works = await call(api('/v1/user/user-demo'), { token: first.body.auth.accessToken });
    expect(works.status).toBe(200);
    const again = await call(api(`/v1/auth/oauth2/finalise?app_code=${code}`));
    expect(again.status).toBe(401);
  });

  it('refuses unknown providers, a missing or malformed state and missing codes', async () => {
    expect((await call(api(`/v1/auth/oauth2/myspace?type=signin&state=${state}`))).status).toBe(400);
    expect((await call(api('/v1/auth/oauth2/google?type=signin'))).status).toBe(400);
    expect((await call(api('/v1/auth/oauth2/google?type=signin&state=short'))).status).toBe(400);
    expect((await call(api(`/v1/auth/oauth2/google?type=signin&state=${state}%22%3E`))).status).toBe(400);
    expect((await call(api('/v1/auth/oauth2/finalise'))).status).toBe(400);
  });
});

describe('health check', () => {
  it('answers HEAD normally, with 503, or drops the connection, as the control says', async () => {
    const head = () => fetch(api('/v1/health-check'), { method: 'HEAD', headers: { 'Cache-Control': 'no-cache' } });
    expect((await head()).status).toBe(200);
    await control(service, '/health', { mode: '503' });
    expect((await head()).status).toBe(503);
    await control(service, '/health', { mode: 'drop' });
    await expect(head()).rejects.toThrow();
    await control(service, '/health', { mode: 'ok' });
    expect((await head()).status).toBe(200);
    expect(
      (await call(`${service.origin}/__test__/health`, { method: 'POST', body: { mode: 'sometimes' } })).status,
    ).toBe(400);
  });
});

describe('CORS', () => {
  const preflight = (origin: string) =>
    fetch(api('/v1/song/song-01/action'), {
      method: 'OPTIONS',
      headers: {
        Origin: origin,
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers':
          'authorization,content-type,cache-control,pragma,expires,idempotency-key,sentry-trace,baggage',
      },
    });

  it.each(['velmora-app://localhost', 'http://127.0.0.1:5173', 'http://localhost:4173'])(
    'answers the preflight of %s with every header the page sends',
    async (origin) => {
      const answer = await preflight(origin);
      expect(answer.status).toBe(204);
      expect(answer.headers.get('access-control-allow-origin')).toBe(origin);
      const allowed = answer.headers.get('access-control-allow-headers')!.toLowerCase();
      for (const h of [
        'authorization',
        'content-type',
        'cache-control',
        'pragma',
        'expires',
        'idempotency-key',
        'sentry-trace',
        'baggage',
      ]) {
        expect(allowed).toContain(h);
      }
      expect(answer.headers.get('access-control-allow-methods')).toContain('PATCH');
    },
  );

  it('gives other origins no permission', async () => {
    const answer = await preflight('https://example.com');
    expect(answer.headers.get('access-control-allow-origin')).toBeNull();
  });
});

describe('request log and service log', () => {
  it('logs paths without queries and redacts secrets in the request log', async () => {
    await control(service, '/requests', undefined, 'DELETE');
    const song = await call<Song>(api('/v1/song/song-01'), { token: demo.accessToken });
    await fetch(song.body.audio!.filePath, { headers: { Range: 'bytes=0-9' } });
    await call(api('/v1/auth/oauth2/finalise?app_code=secret-code'));
    const log = (await control(service, '/requests', undefined, 'GET')).body as RequestLogEntry[];
    expect(log.map((e) => [e.method, e.path, e.status, e.authorization])).toEqual([
      ['GET', '/api/v1/song/song-01', 200, true],
      ['GET', '/media/song-01.mp3', 206, false],
      ['GET', '/api/v1/auth/oauth2/finalise', 401, false],
    ]);
    expect(log[1].query).toEqual({ Expires: expect.stringMatching(/^\d+$/), Signature: '[redacted]' });
    expect(log[2].query).toEqual({ app_code: '[redacted]' });
  });

  it('never writes a token, password or signature to its log', async () => {
    const song = await call<Song>(api('/v1/song/song-02'), { token: demo.accessToken });
    await fetch(song.body.audio!.filePath);
    const refreshed = await call<AuthResponse>(api('/v1/auth/refresh'), {
      method: 'POST',
      body: { refreshToken: demo.refreshToken },
    });
    const log = service.stderr();
    expect(log).toContain('GET /api/v1/song/song-02 200');
    const signature = new URL(song.body.audio!.filePath).searchParams.get('Signature')!;
    for (const secret of [demo.accessToken, demo.refreshToken, refreshed.body.accessToken, PASSWORD, signature]) {
      expect(log).not.toContain(secret);
    }
  });
});

describe('without the test flag', () => {
  it('has no test controls, and keeps users, zones and favourites across a restart', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'velmora-restart-'));
    try {
      const plain = await startService({ testControls: false, dataDir });
      expect((await call(`${plain.origin}/__test__/reset`, { method: 'POST', body: {} })).status).toBe(404);
      const { accessToken: token } = await signIn(plain);
      await call(`${plain.api}/v1/account/account-demo/zones`, { method: 'POST', token, body: { name: 'Spa Garden' } });
      await call(`${plain.api}/v1/user/user-demo/favorites/songs`, {
        method: 'POST',
        token,
        body: { songId: 'song-30' },
      });
      expect(await plain.stop()).toBe(0);

      const again = await startService({ testControls: false, dataDir });
      // The token too: it is stored (as a digest) and still valid.
      const zones = await call<Zone[]>(`${again.api}/v1/account/account-demo/zones`, { token });
      const favourites = await call<FavouriteSongEntry[]>(`${again.api}/v1/user/user-demo/favorites/songs`, { token });
      expect(await again.stop()).toBe(0);
      expect(zones.body.map((z) => z.name)).toContain('Spa Garden');
      expect(favourites.body.map((e) => e.songId)).toContain('song-30');
    } finally {
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
