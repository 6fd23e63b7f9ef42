// @vitest-environment node
// What the client puts on the wire, seen by a plain HTTP server on this
// machine that answers with the request it received.

import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { HttpClient } from './HttpClient';

interface Seen {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

let server: Server;
let base = '';

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk: Buffer) => (body += chunk.toString()));
    request.on('end', () => {
      const seen: Seen = { method: request.method ?? '', url: request.url ?? '', headers: request.headers, body };
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(seen));
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/api`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

describe('HttpClient requests', () => {
  it('send the JSON and no-cache headers and the bearer token on every method', async () => {
    const client = new HttpClient(base);
    client.setTokenPair('access-1', 'refresh-1');
    const answers = [
      await client.get<Seen>({ route: '/v1/category', params: { page: 2, skip: undefined } }),
      await client.post<Seen>({ route: '/v1/user/u/favorites/songs', body: { songId: 's' } }),
      await client.patch<Seen>({ route: '/v1/user/u', body: { firstName: 'A' }, headers: { 'Idempotency-Key': 'k' } }),
      await client.delete<Seen>({ route: '/v1/user/u/favorites/songs/s' }),
    ];
    expect(answers.map(({ data }) => `${data.method} ${data.url} ${data.body}`)).toEqual([
      'GET /api/v1/category?page=2 ',
      'POST /api/v1/user/u/favorites/songs {"songId":"s"}',
      'PATCH /api/v1/user/u {"firstName":"A"}',
      'DELETE /api/v1/user/u/favorites/songs/s ',
    ]);
    for (const { data } of answers) {
      expect(data.headers).toMatchObject({
        'content-type': 'application/json',
        accept: 'application/json',
        'cache-control': 'no-cache',
        pragma: 'no-cache',
        expires: '0',
        authorization: 'Bearer access-1',
      });
    }
    expect(answers[2].data.headers['idempotency-key']).toBe('k');
  });

  it('reads the token when each request leaves', async () => {
    const client = new HttpClient(base);
    const before = await client.get<Seen>({ route: '/v1/category' });
    client.setTokenPair('access-2', null);
    const after = await client.get<Seen>({ route: '/v1/category' });
    expect(before.data.headers.authorization).toBeUndefined();
    expect(after.data.headers.authorization).toBe('Bearer access-2');
  });
});
