// Starts the real local service once for the whole test run, with its test
// controls, on a free port and a fresh data folder; the tests reach it
// through `inject('localServiceOrigin')`. The demo media are made once per
// checkout and kept between runs.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    localServiceOrigin: string;
  }
}

const here = dirname(fileURLToPath(import.meta.url));
const checkout = resolve(here, '../../..');
const START_DEADLINE_MS = 240_000;

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? done(address.port) : fail(new Error('no port'))));
    });
  });
}

function waitForListening(child: ChildProcess): Promise<string> {
  return new Promise((done, fail) => {
    let output = '';
    const timer = setTimeout(
      () => fail(new Error(`the local service did not start in time:\n${output}`)),
      START_DEADLINE_MS,
    );
    const onData = (chunk: Buffer) => {
      output += chunk.toString();
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(output);
      if (match) {
        clearTimeout(timer);
        done(match[1]);
      }
    };
    child.stdout?.on('data', onData);
    child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()));
    child.once('error', (error) => {
      clearTimeout(timer);
      fail(new Error(`the local service could not be started: ${error.message}`));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`the local service ended (${String(code)}) before it listened:\n${output}`));
    });
  });
}

export default async function setup(project: TestProject) {
  const script = process.env.VELMORA_LOCAL_SERVICE ?? join(checkout, 'scripts/local-service.sh');
  if (!existsSync(script)) throw new Error(`the page's REST tests need the local service: ${script} is missing`);
  const dataDir = mkdtempSync(join(tmpdir(), 'velmora-page-tests-'));
  const mediaDir = join(here, '../../node_modules/.cache/local-service-media');
  mkdirSync(mediaDir, { recursive: true });
  const port = await freePort();
  const child = spawn(
    script,
    ['--test-controls', '--port', String(port), '--data-dir', dataDir, '--media-dir', mediaDir],
    {
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  const origin = await waitForListening(child);
  project.provide('localServiceOrigin', origin);

  return async () => {
    if (child.exitCode === null) {
      const ended = new Promise((done) => child.once('exit', done));
      child.kill('SIGTERM');
      await ended;
    }
    rmSync(dataDir, { recursive: true, force: true });
  };
}
