// Failed requests to a real HTTP server, in the words the screens use, and
// whether they are worth asking again at once.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { z } from 'zod';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { HttpClient, parseAnswer } from '../api/HttpClient';
import { worthRetrying } from '../api/failures';
import { failureKind, failureMessage } from './failures';

const ANSWERS: Record<string, { status: number; type: string; body: string }> = {
  '/html': { status: 200, type: 'text/html', body: '<!doctype html><html><body>Bad Gateway</body></html>' },
  '/truncated': { status: 200, type: 'application/json', body: '{"id":"a' },
  '/empty': { status: 200, type: 'application/json', body: '' },
  '/failing': { status: 500, type: 'application/json', body: '{"message":"boom"}' },
  '/missing': { status: 404, type: 'application/json', body: '{"message":"No such playlist"}' },
  '/refused': { status: 403, type: 'application/json', body: '{"message":"Not your zone"}' },
};

let server: Server;
let client: HttpClient;

beforeAll(async () => {
  server = createServer((request, response) => {
    const cors = { 'Access-Control-Allow-Origin': '*' };
    if (request.method === 'OPTIONS') {
      response.writeHead(204, {
        ...cors,
        'Access-Control-Allow-Headers': request.headers['access-control-request-headers'] ?? '*',
      });
      response.end();
      return;
    }
    const answer = ANSWERS[request.url ?? ''] ?? ANSWERS['/missing'];
    response.writeHead(answer.status, { ...cors, 'Content-Type': answer.type });
    response.end(answer.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  client = new HttpClient(`http://127.0.0.1:${(server.address() as AddressInfo).port}`);
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

const failureOf = (route: string) =>
  client
    .get({ route })
    .then(
      (answer) => parseAnswer(z.object({ id: z.string() }), answer),
      (error: unknown) => Promise.reject(error),
    )
    .then(
      () => null,
      (error: unknown) => error,
    );

it.each([
  ['/html', 'failing', false, 'Velmora\u2019s service had a problem. Please try again in a moment.'],
  ['/truncated', 'failing', false, 'Velmora\u2019s service had a problem. Please try again in a moment.'],
  ['/empty', 'failing', false, 'Velmora\u2019s service had a problem. Please try again in a moment.'],
  ['/failing', 'failing', true, 'Velmora\u2019s service had a problem. Please try again in a moment.'],
  ['/missing', 'missing', false, 'No such playlist'],
  ['/refused', 'refused', false, 'Not your zone'],
])('%s is %s (asked again: %s) and told as %j', async (route, kind, again, words) => {
  const error = await failureOf(route);
  expect(failureKind(error, true)).toBe(kind);
  expect(worthRetrying(error)).toBe(again);
  expect(failureMessage(error)).toBe(words);
});

it('a refused connection is a service out of reach, asked again; offline is said first', async () => {
  const closed = new HttpClient('http://127.0.0.1:9');
  const error = await closed.get({ route: '/x' }).catch((e: unknown) => e);
  expect(failureKind(error, true)).toBe('unreachable');
  expect(worthRetrying(error)).toBe(true);
  expect(failureKind(error, false)).toBe('offline');
  expect(failureMessage(error)).not.toMatch(/Network Error/);
});
