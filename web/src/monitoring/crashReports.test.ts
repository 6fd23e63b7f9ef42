// The crash reporter sending to a real HTTP endpoint on this machine: what
// arrives carries no token and no password.

import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createCrashReporter, traceTargets } from './crashReports';

const received: string[] = [];
let server: Server;
let port = 0;

beforeAll(async () => {
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk: Buffer) => (body += chunk.toString()));
    request.on('end', () => {
      received.push(body);
      response.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('{}');
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  port = typeof address === 'object' && address ? address.port : 0;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

async function arrived(text: string): Promise<string> {
  const end = Date.now() + 10_000;
  while (Date.now() < end) {
    const found = received.find((body) => body.includes(text));
    if (found) return found;
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error(`nothing with ${text} arrived`);
}

describe('crash reports', () => {
  it('do nothing without a DSN', async () => {
    const reporter = createCrashReporter('', 'production', 'Velmora@1.10.0');
    expect(reporter.enabled).toBe(false);
    reporter.captureException(new Error('never sent'));
    await reporter.load();
    await new Promise((done) => setTimeout(done, 200));
    expect(received.find((body) => body.includes('never sent'))).toBeUndefined();
  });

  it('hold what is reported before the library loads and send it on load', async () => {
    const reporter = createCrashReporter(`http://public@127.0.0.1:${port}/1`, 'production', 'Velmora@1.10.0');
    reporter.captureException(new Error('reported before load'), { auth: { refreshToken: 'early-secret' } });
    await new Promise((done) => setTimeout(done, 200));
    expect(received.find((body) => body.includes('reported before load'))).toBeUndefined();
    await reporter.load();
    const body = await arrived('reported before load');
    expect(body).not.toContain('early-secret');
  });

  it('scrub console captures and exceptions before they leave', async () => {
    const reporter = createCrashReporter(`http://public@127.0.0.1:${port}/1`, 'production', 'Velmora@1.10.0');
    expect(reporter.enabled).toBe(true);
    await reporter.load();
    console.error('request failed: Authorization: Bearer console-secret-token', { refreshToken: 'member-secret' });
    const error = Object.assign(new Error('Request failed with status code 500'), {
      config: { headers: { Authorization: 'Bearer header-secret' }, data: '{"password":"body-secret"}' },
    });
    reporter.captureException(error, { auth: { accessToken: 'context-secret' } });

    const consoleEvent = await arrived('request failed');
    const exceptionEvent = await arrived('status code 500');
    for (const body of [consoleEvent, exceptionEvent]) {
      for (const secret of [
        'console-secret-token',
        'member-secret',
        'header-secret',
        'body-secret',
        'context-secret',
      ]) {
        expect(body).not.toContain(secret);
      }
    }
    expect(consoleEvent).toContain('[redacted]');
  });
});

describe('trace headers', () => {
  const matches = (targets: Array<string | RegExp>, url: string) =>
    targets.some((target) => (typeof target === 'string' ? url.includes(target) : target.test(url)));
  const targets = traceTargets(
    ['https://api.example.test/api', 'https://search.example.test:443', 'https://events.example.test'],
    ['https://events.example.test/v1', 'https://cdn.example.test', ''],
  );

  it.each([
    ['/v1/health-check', true],
    ['http://127.0.0.1:8787/api/v1/user/1', true],
    ['http://localhost:5173/x', true],
    ['https://api.example.test/api/v1/zones', true],
    ['https://search.example.test/collections/playlists', true],
    // analytics hosts, even when listed among the service's, and other hosts
    ['https://events.example.test/v1/track', false],
    ['https://cdn.example.test/plugins/x.js', false],
    ['https://api.example.test.evil.test/api', false],
    ['//api.example.test/x', false],
  ])('%s: %s', (url, expected) => {
    expect(matches(targets, url)).toBe(expected);
  });
});
