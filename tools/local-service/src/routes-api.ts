// The REST paths that the page calls: user, favourites, catalogue, songs and
// their actions, zones, account deletion and the search key.

import type { FastifyInstance, FastifyReply } from 'fastify';
import {
  IDEMPOTENCY_KEY_HEADER,
  SongAction,
  type AccountDeleteResponse,
  type AddFavouritePlaylistBody,
  type AddFavouriteSongBody,
  type SearchKeyResponse,
  type SongActionBody,
  type ZoneNameBody,
} from '../../../web/src/shared/records';
import { requireAccountUser, requireSelf, requireUser, type Context } from './context';
import { forbidden, notFound } from './errors';
import { publicUser } from './routes-auth';
import { MEDIA_URL_LIFETIME_S, searchKeyFor, signedMediaUrl } from './signing';
import type { AudioSigner } from './store';

const id = { type: 'string', minLength: 1, maxLength: 200 };
const paging = {
  page: { type: 'integer', minimum: 1 },
  pageSize: { type: 'integer', minimum: 1, maximum: 500 },
};

function params(...names: string[]) {
  return {
    type: 'object',
    required: names,
    properties: Object.fromEntries(names.map((n) => [n, id])),
  };
}

const zoneName = {
  type: 'object',
  required: ['name'],
  properties: { name: { type: 'string', minLength: 4, maxLength: 100 } },
};

export function audioSigner(ctx: Context): AudioSigner {
  const expires = Math.floor(Date.now() / 1000) + MEDIA_URL_LIFETIME_S;
  return (songId, format) => ({
    filePath: signedMediaUrl(ctx.secret, ctx.origin, `/media/${songId}.${format}`, expires),
  });
}

/** An empty list answers 204 without a body, as the catalogue service does for a category without songs. */
function listOr204<T>(reply: FastifyReply, list: T[]): T[] | undefined {
  if (list.length === 0) {
    void reply.code(204).send();
    return undefined;
  }
  return list;
}

export function apiRoutes(app: FastifyInstance, ctx: Context): void {
  // ------------------------------------------------------------- users
  app.get<{ Params: { userId: string } }>(
    '/v1/user/:userId',
    { schema: { params: params('userId') } },
    async (request) => publicUser(requireSelf(ctx, request, request.params.userId)),
  );

  app.get<{ Params: { userId: string } }>(
    '/v1/typesense/api-key/user/:userId',
    { schema: { params: params('userId') } },
    async (request) => {
      const user = requireSelf(ctx, request, request.params.userId);
      const answer: SearchKeyResponse = { apiKey: searchKeyFor(ctx.secret, user.id) };
      return answer;
    },
  );

  // -------------------------------------------------------- favourites
  app.get<{ Params: { userId: string } }>(
    '/v1/user/:userId/favorites/songs',
    { schema: { params: params('userId') } },
    async (request) => ctx.store.favouriteSongs(requireSelf(ctx, request, request.params.userId).id),
  );

  app.post<{ Params: { userId: string }; Body: AddFavouriteSongBody }>(
    '/v1/user/:userId/favorites/songs',
    {
      schema: {
        params: params('userId'),
        body: { type: 'object', required: ['songId'], properties: { songId: id } },
      },
    },
    async (request, reply) => {
      const user = requireSelf(ctx, request, request.params.userId);
      if (!ctx.store.song(request.body.songId)) throw notFound('Song');
      ctx.store.addFavouriteSong(user.id, request.body.songId);
      return reply.code(201).send();
    },
  );

  app.delete<{ Params: { userId: string; songId: string } }>(
    '/v1/user/:userId/favorites/songs/:songId',
    { schema: { params: params('userId', 'songId') } },
    async (request, reply) => {
      const user = requireSelf(ctx, request, request.params.userId);
      if (!ctx.store.removeFavouriteSong(user.id, request.params.songId)) throw notFound('Favourite song');
      return reply.code(204).send();
    },
  );

  app.get<{ Params: { userId: string } }>(
    '/v1/user/:userId/favorites/playlists',
    { schema: { params: params('userId') } },
    async (request) => ctx.store.favouritePlaylists(requireSelf(ctx, request, request.params.userId).id),
  );

  app.post<{ Params: { userId: string }; Body: AddFavouritePlaylistBody }>(
    '/v1/user/:userId/favorites/playlists',
    {
      schema: {
        params: params('userId'),
        body: { type: 'object', required: ['playlistId'], properties: { playlistId: id } },
      },
    },
    async (request, reply) => {
      const user = requireSelf(ctx, request, request.params.userId);
      if (!ctx.store.playlist(request.body.playlistId)) throw notFound('Playlist');
      ctx.store.addFavouritePlaylist(user.id, request.body.playlistId);
      return reply.code(201).send();
    },
  );

  app.delete<{ Params: { userId: string; playlistId: string } }>(
    '/v1/user/:userId/favorites/playlists/:playlistId',
    { schema: { params: params('userId', 'playlistId') } },
    async (request, reply) => {
      const user = requireSelf(ctx, request, request.params.userId);
      if (!ctx.store.removeFavouritePlaylist(user.id, request.params.playlistId)) {
        throw notFound('Favourite playlist');
      }
      return reply.code(204).send();
    },
  );

  // --------------------------------------------------------- catalogue
  app.get('/v1/category', async (request) => {
    requireAccountUser(ctx, request);
    return ctx.store.categories();
  });

  app.get<{ Params: { categoryId: string } }>(
    '/v1/category/:categoryId',
    { schema: { params: params('categoryId') } },
    async (request) => {
      requireAccountUser(ctx, request);
      const category = ctx.store.category(request.params.categoryId);
      if (!category) throw notFound('Category');
      return category;
    },
  );

  app.get<{ Querystring: { categoryId: string } }>(
    '/v1/song',
    {
      schema: { querystring: { type: 'object', required: ['categoryId'], properties: { categoryId: id } } },
    },
    async (request, reply) => {
      requireAccountUser(ctx, request);
      return listOr204(reply, ctx.store.songsOfCategory(request.query.categoryId));
    },
  );

  app.get<{ Params: { songId: string } }>(
    '/v1/song/:songId',
    { schema: { params: params('songId') } },
    async (request) => {
      requireAccountUser(ctx, request);
      const song = ctx.store.song(request.params.songId, audioSigner(ctx));
      if (!song) throw notFound('Song');
      return song;
    },
  );

  app.post<{ Params: { songId: string }; Body: SongActionBody }>(
    '/v1/song/:songId/action',
    {
      schema: {
        params: params('songId'),
        headers: {
          type: 'object',
          required: ['idempotency-key'],
          properties: { 'idempotency-key': { type: 'string', minLength: 1, maxLength: 200 } },
        },
        body: {
          type: 'object',
          required: ['userId', 'action'],
          properties: {
            userId: id,
            timestampInSeconds: { type: 'integer', minimum: 0 },
            action: { enum: Object.values(SongAction) },
          },
        },
      },
    },
    async (request, reply) => {
      const user = requireAccountUser(ctx, request);
      if (request.body.userId !== user.id) throw forbidden('You may not act for another user.');
      if (!ctx.store.song(request.params.songId)) throw notFound('Song');
      const key = request.headers[IDEMPOTENCY_KEY_HEADER.toLowerCase()] as string;
      ctx.store.recordSongAction(
        key,
        request.params.songId,
        user.id,
        request.body.action,
        request.body.timestampInSeconds,
      );
      return reply.code(201).send();
    },
  );

  app.get<{
    Querystring: { page?: number; pageSize?: number; orderBy?: string; userId?: string; categoryId?: string };
  }>(
    '/v1/playlist',
    {
      schema: {
        querystring: {
          type: 'object',
          properties: { ...paging, orderBy: { enum: ['createdAt'] }, userId: id, categoryId: id },
        },
      },
    },
    async (request, reply) => {
      requireAccountUser(ctx, request);
      const q = request.query;
      const list = ctx.store.playlists({
        page: q.page,
        pageSize: q.pageSize,
        newestFirst: q.orderBy === 'createdAt',
        categoryId: q.categoryId,
      });
      return q.categoryId !== undefined ? listOr204(reply, list) : list;
    },
  );

  app.get<{ Querystring: { page?: number; pageSize?: number } }>(
    '/v1/playlist/popular-playlists',
    { schema: { querystring: { type: 'object', properties: paging } } },
    async (request) => {
      requireAccountUser(ctx, request);
      return ctx.store.popularPlaylists(request.query.page, request.query.pageSize);
    },
  );

  app.get<{ Querystring: { name: string } }>(
    '/v1/playlist/search',
    {
      schema: {
        querystring: {
          type: 'object',
          required: ['name'],
          properties: { name: { type: 'string', maxLength: 200 } },
        },
      },
    },
    async (request) => {
      requireAccountUser(ctx, request);
      return ctx.store.playlistsByName(request.query.name);
    },
  );

  app.get<{ Params: { playlistId: string }; Querystring: { withAudio?: boolean } }>(
    '/v1/playlist/:playlistId',
    {
      schema: {
        params: params('playlistId'),
        querystring: { type: 'object', properties: { withAudio: { type: 'boolean' } } },
      },
    },
    async (request) => {
      requireAccountUser(ctx, request);
      const sign = request.query.withAudio ? audioSigner(ctx) : undefined;
      const playlist = ctx.store.playlist(request.params.playlistId, sign);
      if (!playlist) throw notFound('Playlist');
      return playlist;
    },
  );

  // ------------------------------------------------------------- zones
  const ownAccount = (request: Parameters<typeof requireUser>[1], accountId: string) => {
    const user = requireAccountUser(ctx, request);
    if (user.accountId !== accountId) throw forbidden('You may not use another account.');
    return user;
  };
  const ownZone = (accountId: string, zoneId: string) => {
    const zone = ctx.store.zone(zoneId);
    if (!zone) throw notFound('Zone');
    if (zone.accountId !== accountId) throw forbidden('The zone belongs to another account.');
    return zone;
  };

  app.get<{ Params: { accountId: string }; Querystring: { page?: number; pageSize?: number } }>(
    '/v1/account/:accountId/zones',
    { schema: { params: params('accountId'), querystring: { type: 'object', properties: paging } } },
    async (request) => {
      ownAccount(request, request.params.accountId);
      return ctx.store.zones(request.params.accountId, request.query.page, request.query.pageSize);
    },
  );

  app.post<{ Params: { accountId: string }; Body: ZoneNameBody }>(
    '/v1/account/:accountId/zones',
    { schema: { params: params('accountId'), body: zoneName } },
    async (request, reply) => {
      ownAccount(request, request.params.accountId);
      return reply.code(201).send(ctx.store.createZone(request.params.accountId, request.body.name.trim()));
    },
  );

  app.get<{ Params: { accountId: string; zoneId: string } }>(
    '/v1/account/:accountId/zones/:zoneId',
    { schema: { params: params('accountId', 'zoneId') } },
    async (request) => {
      ownAccount(request, request.params.accountId);
      return ownZone(request.params.accountId, request.params.zoneId);
    },
  );

  app.patch<{ Params: { accountId: string; zoneId: string }; Body: ZoneNameBody }>(
    '/v1/account/:accountId/zones/:zoneId',
    { schema: { params: params('accountId', 'zoneId'), body: zoneName } },
    async (request) => {
      ownAccount(request, request.params.accountId);
      const zone = ownZone(request.params.accountId, request.params.zoneId);
      ctx.store.renameZone(zone.id, request.body.name.trim());
      return ctx.store.zone(zone.id);
    },
  );

  app.delete<{ Params: { accountId: string; zoneId: string } }>(
    '/v1/account/:accountId/zones/:zoneId',
    { schema: { params: params('accountId', 'zoneId') } },
    async (request) => {
      ownAccount(request, request.params.accountId);
      const zone = ownZone(request.params.accountId, request.params.zoneId);
      ctx.store.deleteZone(zone.id);
      ctx.zoneSync?.dropZone(zone.id);
      return zone;
    },
  );

  app.post('/v1/account/delete', async (request) => {
    const user = requireUser(ctx, request);
    const zones = user.accountId ? ctx.store.zones(user.accountId) : [];
    ctx.store.deleteUser(user.id);
    // Zones that went with the account lose their connections.
    for (const zone of zones) if (!ctx.store.zone(zone.id)) ctx.zoneSync?.dropZone(zone.id);
    const answer: AccountDeleteResponse = { ok: true };
    return answer;
  });
}
