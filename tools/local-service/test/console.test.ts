// The native side streams the service's signed audio: velmora-console loads
// the signed address into a zone on the test environment's stereo null sink,
// and the sink's monitor is recorded and measured. An expired address is
// refused with 403 and the load fails.

import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { RequestLogEntry, Song } from '../../../web/src/shared/records';
import { signedMediaUrl } from '../src/signing';
import { call, control, repoRoot, signIn } from './harness';
import { serviceForFile } from './per-file';

const consolePath = process.env.VELMORA_CONSOLE ?? join(repoRoot, 'build/dev/tools/velmora-console/velmora-console');
const DEADLINE_MS = 20_000;
const ZONE = 'zone-reception';

type Line = Record<string, unknown> & {
  id?: number;
  ok?: unknown;
  error?: string;
  event?: string;
  payload?: Record<string, unknown>;
};

class Console {
  private readonly child: ChildProcessWithoutNullStreams;
  readonly lines: Line[] = [];
  private waiters: (() => void)[] = [];
  private nextId = 1;
  private readonly home = mkdtempSync(join(tmpdir(), 'velmora-console-'));

  constructor() {
    this.child = spawn(consolePath, [], {
      env: {
        ...process.env,
        HOME: this.home,
        XDG_DATA_HOME: join(this.home, 'data'),
        XDG_CACHE_HOME: join(this.home, 'cache'),
        XDG_STATE_HOME: join(this.home, 'state'),
        XDG_CONFIG_HOME: join(this.home, 'config'),
        VITE_SENTRY_DSN: '',
      },
    });
    createInterface({ input: this.child.stdout }).on('line', (text) => {
      try {
        this.lines.push(JSON.parse(text) as Line);
      } catch {
        return;
      }
      for (const wake of this.waiters.splice(0)) wake();
    });
  }

  waitFor(match: (line: Line) => boolean, what: string, from = 0): Promise<Line> {
    return new Promise((resolve, reject) => {
      const deadline = setTimeout(
        () => reject(new Error(`velmora-console: no ${what} within ${DEADLINE_MS} ms`)),
        DEADLINE_MS,
      );
      const look = () => {
        const found = this.lines.slice(from).find(match);
        if (found) {
          clearTimeout(deadline);
          resolve(found);
        } else {
          this.waiters.push(look);
        }
      };
      look();
    });
  }

  async ok(cmd: string, args: unknown = {}): Promise<unknown> {
    const id = this.nextId++;
    this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    const answer = await this.waitFor((l) => l.id === id, `answer to ${cmd}`);
    if ('error' in answer) throw new Error(`${cmd}: ${answer.error}`);
    return answer.ok;
  }

  event(name: string, from: number, match: (payload: Record<string, unknown>) => boolean = () => true): Promise<Line> {
    return this.waitFor((l) => l.event === name && l.payload?.zone_id === ZONE && match(l.payload), name, from);
  }

  async finish(): Promise<number | null> {
    const exited = new Promise<number | null>((done) => this.child.once('exit', done));
    this.child.stdin.end();
    const code = await exited;
    rmSync(this.home, { recursive: true, force: true });
    return code;
  }
}

/** Records the stereo null sink's monitor as 32-bit floats until stopped. */
function recordSink(): { stop: () => Promise<Float32Array> } {
  const parec = spawn('parec', [
    '--device=velmora_stereo.monitor',
    '--format=float32le',
    '--rate=48000',
    '--channels=2',
    '--latency-msec=10',
    '--raw',
  ]);
  const chunks: Buffer[] = [];
  parec.stdout.on('data', (c: Buffer) => chunks.push(c));
  return {
    stop: async () => {
      const exited = new Promise((done) => parec.once('exit', done));
      parec.kill('SIGTERM');
      await exited;
      const bytes = Buffer.concat(chunks);
      return new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
    },
  };
}

function rms(samples: Float32Array): number {
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / Math.max(1, samples.length));
}

const haveSoundServer = process.env.PULSE_SERVER !== undefined;

describe.skipIf(!haveSoundServer)("velmora-console plays the service's signed audio", () => {
  const service = serviceForFile();
  let token: string;
  let console_: Console;
  let speaker: string;

  beforeEach(async () => {
    expect(existsSync(consolePath), `${consolePath} is not built: build the dev preset first`).toBe(true);
    token = (await signIn(service)).accessToken;
    await control(service, '/requests', undefined, 'DELETE');
    console_ = new Console();
    const speakers = (await console_.ok('get_speakers')) as { device: { id: string; device_name: string } }[];
    speaker = speakers.find((s) => s.device.device_name === 'Velmora Stereo')!.device.id;
    expect(speaker).toBeTruthy();
    await console_.ok('init_player', {
      params: { zoneId: ZONE, deviceId: speaker, channels: [], isAdvancedMode: false },
    });
  });

  afterEach(async () => {
    expect(await console_.finish()).toBe(0);
  });

  const load = (songId: string, url: string, duration: number, positionMs: number) =>
    console_.ok('load', {
      params: {
        zoneId: ZONE,
        deviceId: speaker,
        songId,
        songSignedUrl: url,
        songDuration: duration,
        positionMs,
        autoplay: true,
      },
    });

  it.each([
    ['song-01', 'mp3'],
    ['song-03', 'ogg'],
  ])('streams %s (%s) from its signed address to the speaker', async (songId, ext) => {
    const song = (await call<Song>(`${service.api}/v1/song/${songId}`, { token })).body;
    const recorder = recordSink();
    const from = console_.lines.length;
    // Past the fade-in, so the recording holds the music at full level.
    await load(song.id, song.audio!.filePath, song.durationInSeconds, 5000);
    await console_.event('PLAYING', from);
    await console_.event('TIME_UPDATE', from, (p) => Number((p.event as Record<string, unknown>).positionMs) >= 7000);
    const samples = await recorder.stop();
    await console_.ok('stop', { params: { zoneId: ZONE, deviceId: speaker } });
    expect(samples.length).toBeGreaterThan(48000 * 2);
    expect(rms(samples)).toBeGreaterThan(0.02);

    const log = (await control(service, '/requests', undefined, 'GET')).body as RequestLogEntry[];
    const media = log.filter((e) => e.path === `/media/${songId}.${ext}`);
    expect(media.length).toBeGreaterThan(0);
    for (const entry of media) expect([200, 206]).toContain(entry.status);
  });

  it('fails the load of an expired address, which the service refuses with 403', async () => {
    const secret = Buffer.from(readFileSync(join(service.dataDir, 'secret'), 'utf8').trim(), 'hex');
    const expired = signedMediaUrl(secret, service.origin, '/media/song-02.mp3', Math.floor(Date.now() / 1000) - 60);
    const from = console_.lines.length;
    await load('song-02', expired, 48, 0);
    await console_.event('LOAD_FAILED', from);
    const log = (await control(service, '/requests', undefined, 'GET')).body as RequestLogEntry[];
    expect(log.filter((e) => e.path === '/media/song-02.mp3').map((e) => e.status)).toContain(403);
    expect(console_.lines.slice(from).some((l) => l.event === 'PLAYING')).toBe(false);
  });
});
