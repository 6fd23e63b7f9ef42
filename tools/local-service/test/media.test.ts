// Signed audio and artwork over real HTTP: signatures, expiry, Range, and
// the test controls that make one song stall, fail or trickle.

import { readFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Song } from '../../../web/src/shared/records';
import { signedMediaUrl } from '../src/signing';
import { call, control, sharedMediaDir, signIn } from './harness';
import { serviceForFile } from './per-file';

const service = serviceForFile();
let token: string;

beforeAll(async () => {
  token = (await signIn(service)).accessToken;
});

beforeEach(async () => {
  await control(service, '/media', { songId: 'song-01', mode: 'ok' });
});

async function audioUrl(songId: string): Promise<string> {
  const song = await call<Song>(`${service.api}/v1/song/${songId}`, { token });
  return song.body.audio!.filePath;
}

function secret(): Buffer {
  return Buffer.from(readFileSync(join(service.dataDir, 'secret'), 'utf8').trim(), 'hex');
}

const fileBytes = (name: string) => readFileSync(join(sharedMediaDir, 'audio', name));

describe('signed audio', () => {
  it('serves the whole MP3 and Ogg files with their types', async () => {
    for (const [songId, name, type] of [
      ['song-01', 'song-01.mp3', 'audio/mpeg'],
      ['song-03', 'song-03.ogg', 'audio/ogg'],
    ]) {
      const answer = await fetch(await audioUrl(songId));
      expect(answer.status).toBe(200);
      expect(answer.headers.get('content-type')).toBe(type);
      expect(answer.headers.get('accept-ranges')).toBe('bytes');
      expect(Buffer.from(await answer.arrayBuffer()).equals(fileBytes(name))).toBe(true);
    }
  });

  it.each([
    ['bytes=100-199', 100, 199],
    ['bytes=-50', -50, undefined],
    ['bytes=1000-', 1000, undefined],
  ])('answers Range %s with 206 and that slice', async (range, from, to) => {
    const bytes = fileBytes('song-01.mp3');
    const start = from < 0 ? bytes.length + from : from;
    const end = to ?? bytes.length - 1;
    const answer = await fetch(await audioUrl('song-01'), { headers: { Range: range } });
    expect(answer.status).toBe(206);
    expect(answer.headers.get('content-range')).toBe(`bytes ${start}-${end}/${bytes.length}`);
    expect(Buffer.from(await answer.arrayBuffer()).equals(bytes.subarray(start, end + 1))).toBe(true);
  });

  it('answers 416 to a range past the end, and HEAD with the length', async () => {
    const url = await audioUrl('song-01');
    const size = fileBytes('song-01.mp3').length;
    const past = await fetch(url, { headers: { Range: `bytes=${size + 10}-` } });
    expect(past.status).toBe(416);
    expect(past.headers.get('content-range')).toBe(`bytes */${size}`);
    const head = await fetch(url, { method: 'HEAD' });
    expect(head.status).toBe(200);
    expect(head.headers.get('content-length')).toBe(String(size));
  });

  it('refuses an expired address and a wrong signature with 403', async () => {
    const now = Math.floor(Date.now() / 1000);
    const expired = signedMediaUrl(secret(), service.origin, '/media/song-01.mp3', now - 1);
    const refused = await fetch(expired);
    expect(refused.status).toBe(403);
    expect(((await refused.json()) as { message: string }).message).toMatch(/expired/);

    const good = new URL(await audioUrl('song-01'));
    const signature = good.searchParams.get('Signature')!;
    const flipped = new URL(good);
    flipped.searchParams.set('Signature', (signature[0] === 'a' ? 'b' : 'a') + signature.slice(1));
    expect((await fetch(flipped)).status).toBe(403);
    // The signature covers the expiry and the path.
    const later = new URL(good);
    later.searchParams.set('Expires', String(Number(good.searchParams.get('Expires')) + 1));
    expect((await fetch(later)).status).toBe(403);
    const otherSong = new URL(good.href.replace('song-01.mp3', 'song-02.mp3'));
    expect((await fetch(otherSong)).status).toBe(403);
    expect((await fetch(`${service.origin}/media/song-01.mp3`)).status).toBe(400);
  });

  it('answers 500 for a song set to fail', async () => {
    await control(service, '/media', { songId: 'song-01', mode: 'fail' });
    expect((await fetch(await audioUrl('song-01'))).status).toBe(500);
  });

  it('trickles a throttled song and still sends all of it', async () => {
    await control(service, '/media', { songId: 'song-01', mode: 'throttle', bytesPerSecond: 400_000 });
    const answer = await fetch(await audioUrl('song-01'), { headers: { Range: 'bytes=0-99999' } });
    expect(Buffer.from(await answer.arrayBuffer()).equals(fileBytes('song-01.mp3').subarray(0, 100000))).toBe(true);
  });

  it('stalls a song after its first 64 KiB and holds the connection open', async () => {
    await control(service, '/media', { songId: 'song-01', mode: 'stall' });
    const url = new URL(await audioUrl('song-01'));
    const outcome = await new Promise<{ received: number; ended: boolean }>((resolve, reject) => {
      const req = httpRequest(url, (res) => {
        let received = 0;
        let ended = false;
        res.on('data', (chunk: Buffer) => {
          received += chunk.length;
          if (received >= 64 * 1024) {
            // Whatever arrives in the next half second would be more than the stall allows.
            setTimeout(() => {
              req.destroy();
              resolve({ received, ended });
            }, 500);
          }
        });
        res.on('end', () => (ended = true));
      });
      req.on('error', (e) =>
        e.message.includes('aborted') || e.message.includes('socket hang up') ? undefined : reject(e),
      );
      req.end();
    });
    expect(outcome).toEqual({ received: 64 * 1024, ended: false });
  });
});

describe('artwork', () => {
  it.each([
    ['song-song-01.jpg', 'image/jpeg', [0xff, 0xd8, 0xff]],
    ['playlist-playlist-01.png', 'image/png', [0x89, 0x50, 0x4e, 0x47]],
    ['banner-playlist-01.jpg', 'image/jpeg', [0xff, 0xd8, 0xff]],
    ['category-category-01.png', 'image/png', [0x89, 0x50, 0x4e, 0x47]],
  ])('serves %s as %s', async (name, type, magic) => {
    const answer = await fetch(`${service.origin}/images/${name}`);
    expect(answer.status).toBe(200);
    expect(answer.headers.get('content-type')).toBe(type);
    const bytes = Buffer.from(await answer.arrayBuffer());
    expect([...bytes.subarray(0, magic.length)]).toEqual(magic);
  });

  it('holds one image until the test control lets it go, and answers the others meanwhile', async () => {
    const held = 'playlist-playlist-01.png';
    await control(service, '/images', { file: held, mode: 'hold' });
    let answered = false;
    const waiting = fetch(`${service.origin}/images/${held}`).then((answer) => {
      answered = true;
      return answer;
    });
    // Another image and the held one asked again after it: the held answers wait.
    expect((await fetch(`${service.origin}/images/song-song-01.jpg`)).status).toBe(200);
    expect((await fetch(`${service.origin}/images/category-category-01.png`)).status).toBe(200);
    expect(answered).toBe(false);
    await control(service, '/images', { file: held, mode: 'ok' });
    const answer = await waiting;
    expect(answer.status).toBe(200);
    expect(Buffer.from(await answer.arrayBuffer()).equals(readFileSync(join(sharedMediaDir, 'images', held)))).toBe(
      true,
    );
  });

  it('holds no image after a reset', async () => {
    await control(service, '/images', { file: 'song-song-02.jpg', mode: 'hold' });
    await control(service, '/reset');
    expect((await fetch(`${service.origin}/images/song-song-02.jpg`)).status).toBe(200);
  });

  it.each(['..%2Fsecret', '%2E%2E', 'nothing.png', 'secret', 'song-song-01.jpg%00.png'])(
    'answers 404 for %s',
    async (name) => {
      expect((await fetch(`${service.origin}/images/${name}`)).status).toBe(404);
    },
  );
});
