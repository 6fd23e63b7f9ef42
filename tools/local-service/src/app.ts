// Assembles the HTTP service: CORS for the page, validation of every body,
// query and parameter, clear error bodies, the request log and the routes.

import cors from '@fastify/cors';
import Ajv from 'ajv';
import Fastify, { type FastifyError, type FastifyInstance } from 'fastify';
import { STATUS_CODES } from 'node:http';
import type { Context } from './context';
import { apiRoutes } from './routes-api';
import { authRoutes } from './routes-auth';
import { mediaRoutes } from './routes-media';
import { healthRoutes, searchRoutes } from './routes-misc';
import { testRoutes } from './routes-test';

/** The page runs from the app's own scheme, or from a development server on this machine. */
export function allowedOrigin(origin: string): boolean {
  return origin === 'velmora-app://localhost' || /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

const PAGE_HEADERS = [
  'Authorization',
  'Content-Type',
  'Accept',
  'Cache-Control',
  'Pragma',
  'Expires',
  'Idempotency-Key',
  'sentry-trace',
  'baggage',
  'X-TYPESENSE-API-KEY',
];

const SECRET_QUERY = /token|signature|code|key|password|secret/i;
const MAX_LOGGED_REQUESTS = 10000;

/** Query values, with those that carry secrets replaced. */
function redactedQuery(url: string): Record<string, string> {
  const at = url.indexOf('?');
  const query: Record<string, string> = {};
  if (at < 0) return query;
  for (const [key, value] of new URLSearchParams(url.slice(at + 1))) {
    query[key] = SECRET_QUERY.test(key) ? '[redacted]' : value;
  }
  return query;
}

function pathOf(url: string): string {
  const at = url.indexOf('?');
  return at < 0 ? url : url.slice(0, at);
}

export async function buildApp(ctx: Context): Promise<FastifyInstance> {
  // A stop closes every connection, also a media answer held open by a stall.
  const app = Fastify({ logger: false, exposeHeadRoutes: true, forceCloseConnections: true });

  // Bodies are checked strictly (a number is not a text); queries and
  // parameters arrive as text and are converted to the schema's types.
  const strict = new Ajv({ coerceTypes: false, useDefaults: true, allErrors: false });
  const lenient = new Ajv({ coerceTypes: 'array', useDefaults: true, removeAdditional: false, allErrors: false });
  app.setValidatorCompiler(
    ({ schema, httpPart }) => (httpPart === 'body' ? strict : lenient).compile(schema) as ReturnType<Ajv['compile']>,
  );

  // The page sends JSON headers on every request, also on those without a body.
  const jsonParser = app.getDefaultJsonParser('error', 'error');
  app.removeContentTypeParser('application/json');
  app.addContentTypeParser('application/json', { parseAs: 'string' }, (request, body, done) => {
    if (body === '') return done(null, undefined);
    void jsonParser(request, body as string, done);
  });

  await app.register(cors, {
    origin: (origin, callback) => callback(null, origin === undefined || allowedOrigin(origin)),
    methods: ['GET', 'HEAD', 'POST', 'PATCH', 'PUT', 'DELETE', 'OPTIONS'],
    allowedHeaders: PAGE_HEADERS,
    maxAge: 600,
  });

  app.setErrorHandler((error: FastifyError, request, reply) => {
    if (error.validation) {
      return reply.code(400).send({ statusCode: 400, error: 'Bad Request', message: error.message });
    }
    const status = error.statusCode && error.statusCode >= 400 ? error.statusCode : 500;
    if (status >= 500) {
      ctx.log(`${request.method} ${pathOf(request.url)} failed: ${error.stack ?? error.message}`);
      return reply.code(500).send({ statusCode: 500, error: 'Internal Server Error', message: 'The service failed.' });
    }
    return reply
      .code(status)
      .send({ statusCode: status, error: STATUS_CODES[status] ?? 'Error', message: error.message });
  });

  app.setNotFoundHandler((request, reply) =>
    reply
      .code(404)
      .send({ statusCode: 404, error: 'Not Found', message: `No route ${request.method} ${pathOf(request.url)}.` }),
  );

  // URLs are logged without their query: it may hold signatures and codes.
  app.addHook('onResponse', async (request, reply) => {
    const path = pathOf(request.url);
    ctx.log(`${request.method} ${path} ${reply.statusCode} ${Math.round(reply.elapsedTime)}ms`);
    if (path.startsWith('/__test__/')) return;
    ctx.requestLog.push({
      method: request.method,
      path,
      query: redactedQuery(request.url),
      status: reply.statusCode,
      authorization: request.headers.authorization !== undefined,
      at: new Date().toISOString(),
    });
    if (ctx.requestLog.length > MAX_LOGGED_REQUESTS)
      ctx.requestLog.splice(0, ctx.requestLog.length - MAX_LOGGED_REQUESTS);
  });

  await app.register(
    async (api) => {
      healthRoutes(api, ctx);
      authRoutes(api, ctx);
      apiRoutes(api, ctx);
    },
    { prefix: '/api' },
  );
  await app.register(async (search) => searchRoutes(search, ctx), { prefix: '/search' });
  mediaRoutes(app, ctx);
  if (ctx.testControls) {
    await app.register(async (test) => testRoutes(test, ctx), { prefix: '/__test__' });
  }
  return app;
}
