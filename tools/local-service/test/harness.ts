// Starts the real service (through scripts/local-service.sh) on a free port
// with a fresh data folder, and talks to it over HTTP.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import type { AuthResponse } from '../../../web/src/shared/records';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

/** Media are made once per checkout and shared by every test's service. */
export const sharedMediaDir = process.env.VELMORA_SERVICE_MEDIA_DIR ?? join(repoRoot, 'build', 'local-service-media');

export const DEMO = 'demo@velmora.test';
export const STAFF = 'staff@velmora.test';
export const OTHER = 'other@velmora.test';
export const PASSWORD = 'velmora-demo';

export interface RunningService {
  origin: string;
  api: string;
  dataDir: string;
  process: ChildProcess;
  /** Everything the service wrote on stderr so far. */
  stderr: () => string;
  /** SIGTERM, then its exit code. */
  stop: () => Promise<number | null>;
}

export interface StartOptions {
  testControls?: boolean;
  dataDir?: string;
  startTimeoutMs?: number;
}

export async function startService(options: StartOptions = {}): Promise<RunningService> {
  const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), 'velmora-service-'));
  const args = ['--port', '0', '--data-dir', dataDir, '--media-dir', sharedMediaDir];
  if (options.testControls ?? true) args.push('--test-controls');
  const child = spawn(join(repoRoot, 'scripts', 'local-service.sh'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = new Promise<number | null>((done) => child.once('exit', (code) => done(code)));

  const origin = await new Promise<string>((done, fail) => {
    const timer = setTimeout(
      () => fail(new Error(`service did not start:\n${stderr}`)),
      options.startTimeoutMs ?? 150_000,
    );
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) done(match[1]);
      else fail(new Error(`unexpected first line: ${line}`));
    });
    void exited.then((code) => fail(new Error(`service exited with ${code}:\n${stderr}`)));
  });

  return {
    origin,
    api: `${origin}/api`,
    dataDir,
    process: child,
    stderr: () => stderr,
    stop: async () => {
      child.kill('SIGTERM');
      const code = await exited;
      if (!options.dataDir) rmSync(dataDir, { recursive: true, force: true });
      return code;
    },
  };
}

export interface Answer<T = unknown> {
  status: number;
  headers: Headers;
  body: T;
}

/** One request with the page's headers; the body is parsed when it is JSON. */
export async function call<T = unknown>(
  url: string,
  init: { method?: string; token?: string; body?: unknown; headers?: Record<string, string> } = {},
): Promise<Answer<T>> {
  const headers: Record<string, string> = {
    'Content-Type': 'application/json',
    Accept: 'application/json',
    'Cache-Control': 'no-cache',
    Pragma: 'no-cache',
    Expires: '0',
    ...init.headers,
  };
  if (init.token) headers.Authorization = `Bearer ${init.token}`;
  const response = await fetch(url, {
    method: init.method ?? 'GET',
    headers,
    body: init.body === undefined ? undefined : typeof init.body === 'string' ? init.body : JSON.stringify(init.body),
  });
  const text = await response.text();
  let body: unknown = text;
  if ((response.headers.get('content-type') ?? '').includes('json') && text !== '') body = JSON.parse(text);
  return { status: response.status, headers: response.headers, body: body as T };
}

export async function signIn(service: RunningService, email = DEMO, password = PASSWORD): Promise<AuthResponse> {
  const answer = await call<AuthResponse>(`${service.api}/v1/auth/sign-in`, {
    method: 'POST',
    body: { usernameOrEmail: email, password },
  });
  if (answer.status !== 200) throw new Error(`sign-in of ${email} failed: ${answer.status}`);
  return answer.body;
}

export async function control(service: RunningService, path: string, body?: unknown, method = 'POST'): Promise<Answer> {
  const answer = await call(`${service.origin}/__test__${path}`, { method, body });
  if (answer.status !== 200)
    throw new Error(`test control ${path} failed: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer;
}
