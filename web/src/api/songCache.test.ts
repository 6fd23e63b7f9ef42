// @vitest-environment node
import { QueryClient } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, inject, it, vi } from 'vitest';
import { serviceControls, DEMO } from '../testing/serviceControls';
import { ApiClient } from './ApiClient';
import { createSongCache, isSongFresh, songExpiry, type SongRecord } from './songCache';

const service = serviceControls(inject('localServiceOrigin'));
const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
const MIN = 60_000;
const song = (filePath?: string): SongRecord => ({ id: 's', audio: filePath === undefined ? undefined : { filePath } });

describe('song freshness', () => {
  it.each([
    ['the Expires value', song(`https://m.test/media/s.mp3?Expires=${NOW / 1000 + 7200}&Signature=ab`), NOW + 7200_000],
    ['a day from now without Expires', song('https://m.test/media/s.mp3'), NOW + 24 * 60 * MIN],
    ['a day from now with Expires 0', song('https://m.test/media/s.mp3?Expires=0'), NOW + 24 * 60 * MIN],
    ['a day from now without audio', song(), NOW + 24 * 60 * MIN],
    ['a day from now for an address that does not parse', song('http://[bad'), NOW + 24 * 60 * MIN],
  ])('expiry: %s', (_name, record, expected) => {
    expect(songExpiry(record, NOW)).toBe(expected);
  });

  it.each([
    ['30 minutes left', 30, false],
    ['59 minutes left', 59, false],
    ['61 minutes left', 61, true],
    ['2 hours left', 120, true],
  ])('%s: fresh %s', (_name, minutesLeft, fresh) => {
    const record = song(`https://m.test/media/s.mp3?Expires=${(NOW + minutesLeft * MIN) / 1000}`);
    expect(isSongFresh(record, NOW)).toBe(fresh);
  });
});

describe('song cache against the local service', () => {
  let cache: ReturnType<typeof createSongCache>;

  beforeEach(async () => {
    await service.reset();
    await service.tokenLifetime(365 * 24 * 3600);
    const client = new ApiClient(service.apiBase);
    await client.auth.signIn(DEMO.email, DEMO.password);
    cache = createSongCache(client, new QueryClient());
    await service.clearRequests();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const songFetches = async () => (await service.requests()).filter((r) => r.path.startsWith('/api/v1/song/')).length;

  it.each([
    ['30 minutes before the address expires it is fetched again', 30 * MIN, 2],
    ['2 hours before it expires the cached record serves', 120 * MIN, 1],
  ])('%s', async (_name, beforeExpiry, fetches) => {
    const first = await cache.getSongById('song-01');
    const expires = songExpiry(first, Date.now());
    expect(expires).toBeGreaterThan(Date.now() + 60 * MIN);
    // Only the clock moves; timers and the network stay real.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(expires - beforeExpiry);
    await cache.getSongById('song-01');
    expect(await songFetches()).toBe(fetches);
  });

  it('answers nothing for an empty id, without a request', async () => {
    await expect(cache.getSongById('')).resolves.toBeUndefined();
    expect(await songFetches()).toBe(0);
  });

  it('fetches a list of songs at once and leaves out the ones that fail', async () => {
    const client = new QueryClient();
    const songs = await client.fetchQuery(cache.getSongsQuery(['song-01', 'no-such-song', 'song-03']) as never);
    expect((songs as SongRecord[]).map((s) => s.id)).toEqual(['song-01', 'song-03']);
  });
});
