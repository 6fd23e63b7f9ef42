// Answers that are not JSON, from a real HTTP server, fail their request.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HttpClient, UnreadableAnswerError } from './HttpClient';
import { failureKind } from '../components/failures';

const ANSWERS: Record<string, { status: number; type: string; body: string }> = {
  '/html': { status: 200, type: 'text/html', body: '<!doctype html><html><body>Bad Gateway</body></html>' },
  '/truncated': { status: 200, type: 'application/json', body: '{"items":[{"id":"a"' },
  '/empty': { status: 200, type: 'application/json', body: '' },
  '/none': { status: 204, type: 'application/json', body: '' },
  '/json': { status: 200, type: 'application/json', body: '{"id":"a"}' },
  '/null': { status: 200, type: 'application/json', body: 'null' },
  '/failing': { status: 500, type: 'application/json', body: '{"message":"boom"}' },
  '/missing': { status: 404, type: 'application/json', body: '{"message":"No such playlist"}' },
};

let server: Server;
let client: HttpClient;

beforeAll(async () => {
  server = createServer((request, response) => {
    if (request.method === 'OPTIONS') {
      response.writeHead(204, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Methods': 'GET, POST',
        'Access-Control-Allow-Headers': request.headers['access-control-request-headers'] ?? '*',
      });
      response.end();
      return;
    }
    const answer = ANSWERS[request.url ?? ''] ?? ANSWERS['/missing'];
    response.writeHead(answer.status, { 'Content-Type': answer.type, 'Access-Control-Allow-Origin': '*' });
    response.end(answer.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  client = new HttpClient(`http://127.0.0.1:${(server.address() as AddressInfo).port}`);
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

const outcome = (request: Promise<{ data: unknown }>) =>
  request.then(
    ({ data }) => ({ data }),
    (error: unknown) => ({ failed: error instanceof UnreadableAnswerError ? 'unreadable' : failureKind(error, true) }),
  );

describe('answers to a read', () => {
  it.each([
    ['/html', { failed: 'unreadable' }],
    ['/truncated', { failed: 'unreadable' }],
    ['/empty', { failed: 'unreadable' }],
    ['/none', { data: '' }],
    ['/json', { data: { id: 'a' } }],
    ['/null', { data: null }],
    ['/failing', { failed: 'failing' }],
    ['/missing', { failed: 'missing' }],
  ])('%s gives %j', async (route, expected) => {
    expect(await outcome(client.get({ route }))).toEqual(expected);
  });
});

describe('answers to a change', () => {
  it.each([
    ['/html', { failed: 'unreadable' }],
    ['/truncated', { failed: 'unreadable' }],
    ['/empty', { data: '' }],
    ['/json', { data: { id: 'a' } }],
  ])('%s gives %j', async (route, expected) => {
    expect(await outcome(client.post({ route, body: {} }))).toEqual(expected);
  });
});

it('a refused connection is a service out of reach, and offline is said first', async () => {
  const closed = new HttpClient('http://127.0.0.1:9');
  const error = await closed.get({ route: '/json' }).catch((e: unknown) => e);
  expect(failureKind(error, true)).toBe('unreachable');
  expect(failureKind(error, false)).toBe('offline');
  expect(failureKind(new UnreadableAnswerError('get', '/x', 200), true)).toBe('failing');
});
