// The health check and the search server's protocol.

import type { FastifyInstance } from 'fastify';
import { SEARCH_API_KEY_HEADER, SEARCH_COLLECTION } from '../../../web/src/shared/records';
import type { Context } from './context';
import { SearchQueryError } from './search';
import { userOfSearchKey } from './signing';

export function healthRoutes(app: FastifyInstance, ctx: Context): void {
  // HEAD is answered by the same handler.
  app.get('/v1/health-check', async (request, reply) => {
    if (ctx.test.health === 'drop') {
      reply.hijack();
      request.raw.socket.destroy();
      return;
    }
    if (ctx.test.health === '503') return reply.code(503).send({ status: 'unavailable' });
    return reply.header('Cache-Control', 'no-store').send({ status: 'ok' });
  });
}

interface SearchQuerystring {
  q: string;
  query_by: string;
  query_by_weights?: string;
  per_page: number;
  page: number;
  'x-typesense-api-key'?: string;
}

export function searchRoutes(app: FastifyInstance, ctx: Context): void {
  app.get<{ Params: { collection: string }; Querystring: SearchQuerystring }>(
    '/collections/:collection/documents/search',
    {
      schema: {
        params: { type: 'object', required: ['collection'], properties: { collection: { type: 'string' } } },
        querystring: {
          type: 'object',
          required: ['q', 'query_by'],
          properties: {
            q: { type: 'string', maxLength: 500 },
            query_by: { type: 'string', minLength: 1, maxLength: 500 },
            query_by_weights: { type: 'string', maxLength: 200 },
            per_page: { type: 'integer', minimum: 1, maximum: 250, default: 10 },
            page: { type: 'integer', minimum: 1, default: 1 },
            'x-typesense-api-key': { type: 'string' },
          },
        },
      },
    },
    async (request, reply) => {
      const key = request.headers[SEARCH_API_KEY_HEADER.toLowerCase()] ?? request.query['x-typesense-api-key'];
      const userId = typeof key === 'string' ? userOfSearchKey(ctx.secret, key) : undefined;
      if (userId === undefined || !ctx.store.user(userId)) {
        return reply.code(401).send({ message: 'Forbidden - a valid `x-typesense-api-key` header must be sent.' });
      }
      if (request.params.collection !== SEARCH_COLLECTION) {
        return reply.code(404).send({ message: `Collection \`${request.params.collection}\` not found.` });
      }
      try {
        return ctx.search.search({
          q: request.query.q,
          queryBy: request.query.query_by,
          weights: request.query.query_by_weights,
          page: request.query.page,
          perPage: request.query.per_page,
        });
      } catch (error) {
        if (error instanceof SearchQueryError) return reply.code(400).send({ message: error.message });
        throw error;
      }
    },
  );
}
