// Test controls, registered only when the service starts with --test-controls.

import type { FastifyInstance } from 'fastify';
import {
  TEST_HEALTH_MODES,
  TEST_MEDIA_MODES,
  type TestHealthBody,
  type TestMediaBody,
  type TestTokenLifetimeBody,
  type TestZonePushBody,
} from '../../../web/src/shared/records';
import { holdImage, releaseImages, type Context } from './context';
import { DEFAULT_ACCESS_LIFETIME_S } from './tokens';

export function testRoutes(app: FastifyInstance, ctx: Context): void {
  app.post('/reset', async () => {
    ctx.store.reset();
    ctx.search.rebuild();
    ctx.zoneSync?.reset();
    ctx.oauthCodes.clear();
    ctx.test.health = 'ok';
    ctx.test.media.clear();
    releaseImages(ctx.test);
    ctx.tokens.accessLifetimeSeconds = DEFAULT_ACCESS_LIFETIME_S;
    return { ok: true };
  });

  app.post<{ Body: TestHealthBody }>(
    '/health',
    {
      schema: { body: { type: 'object', required: ['mode'], properties: { mode: { enum: TEST_HEALTH_MODES } } } },
    },
    async (request) => {
      ctx.test.health = request.body.mode;
      return { ok: true };
    },
  );

  app.post<{ Body: TestTokenLifetimeBody }>(
    '/token-lifetime',
    {
      schema: {
        body: {
          type: 'object',
          required: ['seconds'],
          properties: { seconds: { type: 'integer', minimum: 0, maximum: 365 * 24 * 3600 } },
        },
      },
    },
    async (request) => {
      ctx.tokens.accessLifetimeSeconds = request.body.seconds;
      return { ok: true };
    },
  );

  app.post<{ Body: TestMediaBody }>(
    '/media',
    {
      schema: {
        body: {
          type: 'object',
          required: ['songId', 'mode'],
          properties: {
            songId: { type: 'string', minLength: 1 },
            mode: { enum: TEST_MEDIA_MODES },
            bytesPerSecond: { type: 'integer', minimum: 1 },
          },
        },
      },
    },
    async (request) => {
      const { songId, mode, bytesPerSecond } = request.body;
      if (mode === 'ok') ctx.test.media.delete(songId);
      else ctx.test.media.set(songId, bytesPerSecond === undefined ? { mode } : { mode, bytesPerSecond });
      return { ok: true };
    },
  );

  // Holds one image's answer until the same control lets it go ('ok'): a
  // window test sees what a screen shows while a cover is still loading.
  app.post<{ Body: { file: string; mode: 'hold' | 'ok' } }>(
    '/images',
    {
      schema: {
        body: {
          type: 'object',
          required: ['file', 'mode'],
          properties: { file: { type: 'string', minLength: 1, maxLength: 220 }, mode: { enum: ['hold', 'ok'] } },
        },
      },
    },
    async (request) => {
      const { file, mode } = request.body;
      const held = ctx.test.heldImages.get(file);
      if (mode === 'ok') {
        held?.release();
        ctx.test.heldImages.delete(file);
      } else if (!held) {
        ctx.test.heldImages.set(file, holdImage());
      }
      return { ok: true };
    },
  );

  app.post<{ Params: { zoneId: string }; Body: TestZonePushBody }>(
    '/zones/:zoneId/push',
    {
      schema: {
        body: {
          type: 'object',
          required: ['event', 'payload'],
          properties: { event: { type: 'string', minLength: 1 }, payload: {} },
        },
      },
    },
    async (request) => {
      const sockets = ctx.zoneSync?.push(request.params.zoneId, request.body.event, request.body.payload) ?? 0;
      return { ok: true, sockets };
    },
  );

  app.post<{ Params: { zoneId: string } }>('/zones/:zoneId/disconnect', async (request) => {
    const sockets = ctx.zoneSync?.disconnectZone(request.params.zoneId) ?? 0;
    return { ok: true, sockets };
  });

  app.post<{ Params: { zoneId: string; deviceId: string }; Body: { stateUpdateId: number } }>(
    '/zones/:zoneId/devices/:deviceId/last-communication',
    {
      schema: {
        body: {
          type: 'object',
          required: ['stateUpdateId'],
          properties: { stateUpdateId: { type: 'integer', minimum: 0 } },
        },
      },
    },
    async (request, reply) => {
      const { zoneId, deviceId } = request.params;
      if (!ctx.zoneSync?.setLastCommunication(zoneId, deviceId, request.body.stateUpdateId)) {
        return reply
          .code(404)
          .send({ statusCode: 404, error: 'Not Found', message: 'Device not connected to the zone.' });
      }
      return { ok: true };
    },
  );

  app.get<{ Params: { zoneId: string } }>('/zones/:zoneId/records', async (request, reply) => {
    if (!ctx.zoneSync || !ctx.store.zone(request.params.zoneId)) {
      return reply.code(404).send({ statusCode: 404, error: 'Not Found', message: 'Zone not found.' });
    }
    return ctx.zoneSync.records(request.params.zoneId);
  });

  app.get('/requests', async () => ctx.requestLog);
  app.delete('/requests', async () => {
    ctx.requestLog.length = 0;
    return { ok: true };
  });
  app.get('/song-actions', async () => ctx.store.songActions());
  app.delete('/song-actions', async () => {
    ctx.store.clearSongActions();
    return { ok: true };
  });
  app.get('/zone-messages', async () => ctx.zoneSync?.recordedMessages() ?? []);
  app.delete('/zone-messages', async () => {
    ctx.zoneSync?.clearRecorded();
    return { ok: true };
  });
}
