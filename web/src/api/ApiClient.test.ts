// @vitest-environment node
// The REST client against the real local service; what went over the wire is
// read back from the service's request log.

import { inspect } from 'node:util';
import { beforeEach, describe, expect, inject, it, vi } from 'vitest';
import type { AuthResponse, RequestLogEntry, TokenPair } from '../shared/records';
import { serviceControls, until, DEMO } from '../testing/serviceControls';
import { ApiClient } from './ApiClient';
import { SongAction, songActionKey } from './actions';

const service = serviceControls(inject('localServiceOrigin'));

beforeEach(async () => {
  await service.reset();
  await service.tokenLifetime(3600);
  await service.clearRequests();
});

function newClient() {
  const logout = vi.fn();
  const onRefresh = vi.fn<(data: TokenPair & Partial<AuthResponse>) => void>();
  const client = new ApiClient(service.apiBase, logout, undefined, { onRefresh });
  return { client, logout, onRefresh };
}

const brief = (log: RequestLogEntry[]) =>
  log.map((r) => `${r.method} ${r.path} ${r.status}${r.authorization ? ' auth' : ''}`);

// A signed-in client whose access token the service no longer takes.
async function clientWithExpiredToken() {
  await service.tokenLifetime(0);
  const auth = await service.signIn();
  await until(async () => !(await service.accepts(auth.accessToken, auth.id)));
  await service.tokenLifetime(3600);
  await service.clearRequests();
  const parts = newClient();
  parts.client.auth.setTokenPair(auth.accessToken, auth.refreshToken);
  return { ...parts, auth };
}

describe('HttpClient against the local service', () => {
  it.each([
    ['no token', null],
    ['an empty token', ''],
  ])('sends no Authorization with %s, and the 401 signs out', async (_name, token) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { client, logout } = newClient();
    client.auth.setTokenPair(token, token);
    await expect(client.categories.get()).rejects.toMatchObject({ response: { status: 401 } });
    expect(brief(await service.requests())).toEqual(['GET /api/v1/category 401']);
    expect(logout).toHaveBeenCalledOnce();
    expect(log.mock.calls).toEqual([['No refresh token found']]);
  });

  it('signs in, keeps the token pair and sends the bearer token', async () => {
    const { client } = newClient();
    const auth = await client.auth.signIn(DEMO.email, DEMO.password);
    expect(client.auth.getTokenPair()).toEqual({ accessToken: auth.accessToken, refreshToken: auth.refreshToken });
    await expect(client.users.getOne(auth.id)).resolves.toMatchObject({ id: 'user-demo', email: DEMO.email });
    expect(brief(await service.requests())).toEqual([
      'POST /api/v1/auth/sign-in 200',
      'GET /api/v1/user/user-demo 200 auth',
    ]);
  });

  it('renews an expired token once and repeats the request once', async () => {
    const { client, onRefresh, logout, auth } = await clientWithExpiredToken();
    await expect(client.users.getOne(auth.id)).resolves.toMatchObject({ id: auth.id });
    expect(brief(await service.requests())).toEqual([
      'GET /api/v1/user/user-demo 401 auth',
      'POST /api/v1/auth/refresh 200 auth',
      'GET /api/v1/user/user-demo 200 auth',
    ]);
    expect(onRefresh).toHaveBeenCalledOnce();
    const renewed = onRefresh.mock.calls[0][0];
    expect(renewed).toMatchObject({ id: auth.id });
    expect(client.auth.getTokenPair()).toEqual({
      accessToken: renewed.accessToken,
      refreshToken: renewed.refreshToken,
    });
    expect(renewed.accessToken).not.toBe(auth.accessToken);
    expect(logout).not.toHaveBeenCalled();
  });

  it("hands the repeat's own 401 back without a second refresh", async () => {
    const { client, logout, auth } = await clientWithExpiredToken();
    // The renewed token is already expired too.
    await service.tokenLifetime(0);
    const failure = await client.users.getOne(auth.id).catch((error: unknown) => error);
    expect(failure).toMatchObject({ response: { status: 401 } });
    expect(brief(await service.requests())).toEqual([
      'GET /api/v1/user/user-demo 401 auth',
      'POST /api/v1/auth/refresh 200 auth',
      'GET /api/v1/user/user-demo 401 auth',
    ]);
    expect(logout).not.toHaveBeenCalled();
  });

  it("keeps a caller's own Authorization on the first attempt and uses the new token on the repeat", async () => {
    const { client, onRefresh, auth } = await clientWithExpiredToken();
    const other = await service.signIn();
    await service.clearRequests();
    // Authorised by the caller's valid token: no refresh.
    await client.httpClient.get({
      route: `/v1/user/${auth.id}`,
      headers: { Authorization: `Bearer ${other.accessToken}` },
    });
    // The caller's header is an expired one: refreshed, repeated with the new token.
    await client.httpClient.get({
      route: `/v1/user/${auth.id}`,
      headers: { Authorization: `Bearer ${auth.accessToken}` },
    });
    expect(brief(await service.requests())).toEqual([
      'GET /api/v1/user/user-demo 200 auth',
      'GET /api/v1/user/user-demo 401 auth',
      'POST /api/v1/auth/refresh 200 auth',
      'GET /api/v1/user/user-demo 200 auth',
    ]);
    expect(onRefresh).toHaveBeenCalledOnce();
  });

  it('passes a sign-in 401 through untouched: no refresh, no sign-out', async () => {
    const { client, logout } = newClient();
    client.auth.setTokenPair('stale', 'some-refresh-token');
    const failure = await client.auth.signIn(DEMO.email, 'wrong').catch((error: unknown) => error);
    expect(failure).toMatchObject({
      response: { status: 401, data: { message: 'The e-mail address or the password is wrong.' } },
    });
    expect(brief(await service.requests())).toEqual(['POST /api/v1/auth/sign-in 401 auth']);
    expect(logout).not.toHaveBeenCalled();
  });

  it.each([
    ['no refresh token is held', null, 'No refresh token found', ['GET /api/v1/user/user-demo 401 auth']],
    [
      'the refresh token is refused',
      'not-a-refresh-token',
      'Request failed with status code 401',
      ['GET /api/v1/user/user-demo 401 auth', 'POST /api/v1/auth/refresh 401 auth'],
    ],
  ])('signs out and clears the tokens when %s', async (_name, refreshToken, logged, expected) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { client, logout, auth } = await clientWithExpiredToken();
    client.auth.setTokenPair(auth.accessToken, refreshToken);
    const failure = await client.users.getOne(auth.id).catch((error: unknown) => error);
    expect(failure).toMatchObject({ response: { status: 401 } });
    expect(brief(await service.requests())).toEqual(expected);
    expect(logout).toHaveBeenCalledOnce();
    expect(client.auth.getTokenPair()).toEqual({ accessToken: null, refreshToken: null });
    expect(log.mock.calls).toEqual([[logged]]);
  });

  it('goes on when the refresh hook fails, logging it without the tokens', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { client, onRefresh, auth } = await clientWithExpiredToken();
    onRefresh.mockImplementation(() => {
      throw new Error('store is gone');
    });
    await expect(client.users.getOne(auth.id)).resolves.toMatchObject({ id: auth.id });
    expect(log.mock.calls).toEqual([['Error calling onRefresh hook', 'store is gone']]);
  });

  it("keeps tokens and passwords out of a failed request's error", async () => {
    const { client } = newClient();
    const auth = await service.signIn();
    client.auth.setTokenPair(auth.accessToken, auth.refreshToken);
    const notFound = await client.playlists.getOne('no-such-playlist').catch((error: unknown) => error);
    const signIn = await client.auth.signIn(DEMO.email, 'secret-password').catch((error: unknown) => error);
    for (const failure of [notFound, signIn]) {
      const shown = `${inspect(failure, { depth: 8 })}\n${JSON.stringify(failure)}`;
      expect(shown).not.toContain(auth.accessToken);
      expect(shown).not.toContain(auth.refreshToken);
      expect(shown).not.toContain('secret-password');
    }
    expect(notFound).toMatchObject({ response: { status: 404 } });
  });
});

describe('services against the local service', () => {
  async function signedIn() {
    const { client } = newClient();
    const auth = await client.auth.signIn(DEMO.email, DEMO.password);
    await service.clearRequests();
    return { client, auth };
  }

  it.each([
    [
      'getPopularPlaylists without paging',
      (c: ApiClient) => c.playlists.getPopularPlaylists(),
      '/api/v1/playlist/popular-playlists',
      {},
    ],
    [
      'getPopularPlaylists with a page',
      (c: ApiClient) => c.playlists.getPopularPlaylists({ page: 2 }),
      '/api/v1/playlist/popular-playlists',
      { page: '2' },
    ],
    [
      'getNewPlaylists without paging',
      (c: ApiClient) => c.playlists.getNewPlaylists(),
      '/api/v1/playlist',
      { orderBy: 'createdAt' },
    ],
    [
      'getNewPlaylists with paging',
      (c: ApiClient) => c.playlists.getNewPlaylists({ page: 1, pageSize: 30 }),
      '/api/v1/playlist',
      { orderBy: 'createdAt', page: '1', pageSize: '30' },
    ],
    [
      'getInvites with only a status',
      (c: ApiClient) => c.accounts.getInvites('account-demo', { status: 'pending' }),
      '/api/v1/account/account-demo/invites',
      { status: 'pending' },
    ],
    [
      'getInvites with a page size',
      (c: ApiClient) => c.accounts.getInvites('account-demo', { pageSize: 5 }),
      '/api/v1/account/account-demo/invites',
      { pageSize: '5' },
    ],
    [
      'getZones without paging',
      (c: ApiClient) => c.accounts.getZones('account-demo'),
      '/api/v1/account/account-demo/zones',
      {},
    ],
    [
      'getOne with audio',
      (c: ApiClient) => c.playlists.getOne('playlist-01', true),
      '/api/v1/playlist/playlist-01',
      { withAudio: 'true' },
    ],
    ['getOne without audio', (c: ApiClient) => c.playlists.getOne('playlist-01'), '/api/v1/playlist/playlist-01', {}],
    ['search', (c: ApiClient) => c.playlists.search('calm sea'), '/api/v1/playlist/search', { name: 'calm sea' }],
  ])('%s sends its query', async (_name, call, path, query) => {
    const { client } = await signedIn();
    await call(client).catch(() => undefined);
    const [request] = await service.requests();
    expect(request).toMatchObject({ method: 'GET', path, query, authorization: true });
  });

  it.each([
    ['without songs (204)', 'category-06', false, true],
    ['without playlists (204)', 'category-07', true, false],
    ['with both', 'category-01', true, true],
  ])('a category %s', async (_name, id, hasSongs, hasPlaylists) => {
    const { client } = await signedIn();
    const category = await client.categories.getOne(id);
    expect(category).toMatchObject({ id });
    expect('songs' in category).toBe(hasSongs);
    expect('playlists' in category).toBe(hasPlaylists);
    if (hasSongs) expect(Array.isArray(category.songs)).toBe(true);
  });

  it('fails a category as a whole when one of its requests fails', async () => {
    const { client } = await signedIn();
    await expect(client.categories.getOne('no-such-category')).rejects.toMatchObject({ response: { status: 404 } });
  });

  it('answers the zones of the account, and refuses another account', async () => {
    const { client } = await signedIn();
    const zones = await client.accounts.getZones('account-demo');
    expect(zones).toHaveLength(2);
    const other = await service.signIn({ email: 'other@velmora.test', password: DEMO.password });
    await expect(client.accounts.getZones(other.accountId!)).rejects.toMatchObject({ response: { status: 403 } });
  });

  it('posts song actions with their idempotency keys; REPEAT carries no timestamp', async () => {
    const { client, auth } = await signedIn();
    const clientNamespace = '1b4e28ba-2fa1-41d2-883f-0016d3cca427';
    const playRequestId = 1765972800123;
    await client.songs.createAction({
      songId: 'song-01',
      userId: auth.id,
      timestampInSeconds: 61.9,
      action: SongAction.SEEK,
      idempotencyKey: songActionKey(clientNamespace, playRequestId, 'seek'),
    });
    await client.songs.createAction({
      songId: 'song-01',
      userId: auth.id,
      timestampInSeconds: 70,
      action: SongAction.REPEAT,
      idempotencyKey: songActionKey(clientNamespace, playRequestId, 'repeat'),
    });
    const actions = await service.songActions();
    expect(
      actions.map(({ songId, idempotencyKey, action, timestampInSeconds, userId }) => ({
        songId,
        idempotencyKey,
        action,
        timestampInSeconds,
        userId,
      })),
    ).toEqual([
      {
        songId: 'song-01',
        idempotencyKey: '3a226ed1-a5c7-5112-848e-bd958b047f5b',
        action: SongAction.SEEK,
        timestampInSeconds: 61,
        userId: auth.id,
      },
      {
        songId: 'song-01',
        idempotencyKey: '87489e38-8c64-5c82-be6d-c9155d7f957e',
        action: SongAction.REPEAT,
        timestampInSeconds: undefined,
        userId: auth.id,
      },
    ]);
  });

  it('leaves favourite entries without their record out', async () => {
    const { client, auth } = await signedIn();
    await client.users.addFavoriteSong(auth.id, 'song-02');
    await client.users.addFavoritePlaylist(auth.id, 'playlist-03');
    const songs = await client.users.getFavoriteSongs(auth.id);
    const playlists = await client.users.getFavoritePlaylists(auth.id);
    expect(songs.map((song) => song.id)).toContain('song-02');
    expect(playlists.map((playlist) => playlist.id)).toContain('playlist-03');
    await client.users.removeFavoriteSong(auth.id, 'song-02');
    expect((await client.users.getFavoriteSongs(auth.id)).map((song) => song.id)).not.toContain('song-02');
  });
});
