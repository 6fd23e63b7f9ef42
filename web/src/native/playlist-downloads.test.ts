import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Catalogue } from './catalogue';
import { cacheImage, imageAddress, imageSource, IMAGE_CACHE_NAME } from './image-cache';
import {
  DOWNLOAD_QUIET_LIMIT_MS,
  type DownloadDeps,
  type DownloadedPlaylistsState,
  deletePlaylistDownload,
  downloadPlaylist,
  downloadedPlaylistsState,
  followPlaylistDownload,
  isPlaylistDownloaded,
  refreshLegacyPlaylists,
} from './playlist-downloads';
import { MemoryFile } from '../testing/provider-fakes';
import { song } from '../testing/zone-player-fakes';

function storeOver(catalogue: Catalogue) {
  let state: DownloadedPlaylistsState;
  const set = (partial: Partial<DownloadedPlaylistsState>) => {
    state = { ...state, ...partial };
  };
  state = downloadedPlaylistsState(catalogue)(set, () => state);
  return () => state;
}

function playlist(id: string, songIds: string[]) {
  return {
    id,
    name: `Playlist ${id}`,
    image: { filePath: `https://images.test/${id}.jpg` },
    song_playlists: songIds.map((s, position) => ({
      id: `${id}-${s}`,
      playlistId: id,
      songId: s,
      position,
      song: song(s),
    })),
  };
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the catalogue as the page reads and writes it', () => {
  it('a write re-reads "playlists" and changes only its own entry', async () => {
    const file = new MemoryFile();
    const catalogue = new Catalogue(async () => file);
    const store = storeOver(catalogue);
    file.values.playlists = { p2: { id: 'p2', status: 'invoked' } };
    await store().loadPlaylistDownload();
    // The native side takes p2's request after the page's mirror was read.
    file.values.playlists = { p2: { id: 'p2', status: 'loading' } };
    await store().setPlaylistDownload({ id: 'p1', status: 'invoked' });
    expect(file.values.playlists).toEqual({ p2: { id: 'p2', status: 'loading' }, p1: { id: 'p1', status: 'invoked' } });
    expect(file.saves).toBe(1);
  });

  it.each([
    ['no "playlists" key', {}, {}, false, []],
    [
      'object entries',
      { playlists: { p1: { id: 'p1', status: 'downloaded' } } },
      { p1: { id: 'p1', status: 'downloaded' } },
      false,
      [],
    ],
    [
      'entries of an older version',
      { playlists: { p1: ['s1'], p2: { id: 'p2' }, p3: 'x' } },
      { p1: ['s1'], p2: { id: 'p2' }, p3: 'x' },
      true,
      ['p1', 'p3'],
    ],
  ])('loading the mirror with %s', async (_label, values, playlists, legacy, needing) => {
    const file = new MemoryFile();
    file.values = values;
    const store = storeOver(new Catalogue(async () => file));
    await store().loadPlaylistDownload();
    expect([store().playlists, store().hasLegacyPlaylists, store().playlistsNeedingUpdate]).toEqual([
      playlists,
      legacy,
      needing,
    ]);
  });

  it.each([
    ['downloaded', { p1: { status: 'downloaded' } }, 'downloaded'],
    ['no entry', { p2: { status: 'loading' } }, 'not_downloaded'],
    ['a legacy entry', { p1: ['s1'] }, 'not_downloaded'],
    ['no "playlists" key', undefined, 'not_downloaded'],
  ])('the download state of a playlist with %s', async (_label, playlists, expected) => {
    const file = new MemoryFile();
    if (playlists) file.values.playlists = playlists;
    await expect(new Catalogue(async () => file).getPlaylistDownloadState('p1')).resolves.toBe(expected);
  });

  it.each([
    ['a download given up for want of space', { p1: { id: 'p1', failure: 'not enough space' } }, 'not enough space'],
    ['a downloaded playlist', { p1: { status: 'downloaded' } }, undefined],
    ['a failure that is not a text', { p1: { failure: 5 } }, undefined],
  ])('the failure of %s', async (_label, playlists, expected) => {
    const file = new MemoryFile();
    file.values.playlists = playlists;
    await expect(new Catalogue(async () => file).getPlaylistFailure('p1')).resolves.toBe(expected);
  });

  it('the downloaded songs of a playlist are those whose list names it', async () => {
    const file = new MemoryFile();
    file.values.songs = { s1: ['p1', 'p2'], s2: ['p2'], s3: 'bad', s4: ['p1'] };
    const catalogue = new Catalogue(async () => file);
    await expect(catalogue.getDownloadedSongIds('p1')).resolves.toEqual(['s1', 's4']);
    file.values = {};
    await expect(catalogue.getDownloadedSongIds('p1')).resolves.toEqual([]);
  });
});

describe('following a download', () => {
  // Steps of the native side: at each poll (1 s apart) the file takes the
  // next status and songs.
  async function follow(steps: [string | undefined, string[]][], seconds: number) {
    vi.useFakeTimers();
    const file = new MemoryFile();
    const catalogue = new Catalogue(async () => file);
    let poll = 0;
    const apply = () => {
      const [status, songs] = steps[Math.min(poll, steps.length - 1)];
      file.values.playlists = status ? { p1: { id: 'p1', status } } : {};
      file.values.songs = Object.fromEntries(songs.map((s) => [s, ['p1']]));
    };
    apply();
    let result: string | undefined;
    const done = followPlaylistDownload(catalogue, 'p1', () => Date.now()).then((s) => {
      result = s;
    });
    for (let i = 0; i < seconds && result === undefined; i++) {
      await vi.advanceTimersByTimeAsync(1_000);
      poll += 1;
      apply();
    }
    await vi.advanceTimersByTimeAsync(1_000);
    await done;
    return { result, polls: poll };
  }

  it.each([
    [
      'keeps polling while still "invoked", then follows "loading" to "downloaded"',
      [
        ['invoked', []],
        ['invoked', []],
        ['loading', []],
        ['loading', ['s1']],
        ['downloaded', ['s1', 's2']],
      ],
      10,
      'downloaded',
      5,
    ],
    [
      'a failed download (entry removed) stops the poll',
      [
        ['loading', ['s1']],
        [undefined, ['s1']],
      ],
      10,
      'not_downloaded',
      2,
    ],
  ])('%s', async (_label, steps, seconds, expected, polls) => {
    const { result, polls: taken } = await follow(steps as [string, string[]][], seconds);
    expect(result).toBe(expected);
    expect(taken).toBe(polls);
  });

  it('stops with a logged error when "invoked" never changes', async () => {
    const { result } = await follow([['invoked', []]], DOWNLOAD_QUIET_LIMIT_MS / 1000 + 5);
    expect(result).toBe('invoked');
    expect(console.error).toHaveBeenCalledWith(
      expect.stringContaining('Stopped following the download of playlist p1'),
    );
  });

  it('a long "loading" whose songs keep arriving is followed to its end', async () => {
    const quiet = DOWNLOAD_QUIET_LIMIT_MS / 1000;
    const steps: [string, string[]][] = [];
    for (let i = 0; i < 3; i++) {
      for (let k = 0; k < quiet - 1; k++) steps.push(['loading', Array.from({ length: i }, (_, n) => `s${n}`)]);
    }
    steps.push(['downloaded', ['s0', 's1', 's2']]);
    const { result } = await follow(steps, steps.length + 2);
    expect(result).toBe('downloaded');
    expect(console.error).not.toHaveBeenCalled();
  });
});

function downloadSetup() {
  const file = new MemoryFile();
  const catalogue = new Catalogue(async () => file);
  const store = storeOver(catalogue);
  const calls: unknown[][] = [];
  const deps: DownloadDeps = {
    catalogue,
    store,
    downloadSongs: async (songs, pl) => {
      calls.push(['download_songs', songs, pl]);
      // The native side: "loading", the songs, then "downloaded".
      const entry = (file.values.playlists as Record<string, Record<string, unknown>>)[pl.id];
      expect(entry.status).toBe('invoked');
      file.values.playlists = { ...(file.values.playlists as object), [pl.id]: { ...entry, status: 'downloaded' } };
      file.values.songs = Object.fromEntries(songs.map((s) => [s.id, [pl.id]]));
    },
    deleteSongs: async (songs, pl) => {
      calls.push(['delete_songs', songs, pl]);
    },
    cacheImage: async (url, force) => {
      calls.push(['cache', url, force]);
      return 'fetched';
    },
  };
  return { file, catalogue, store, calls, deps };
}

describe('downloading and deleting a playlist', () => {
  it('caches the covers anew, writes "invoked", asks for the songs, follows the status and reloads the mirror', async () => {
    vi.useFakeTimers();
    const { file, store, calls, deps } = downloadSetup();
    const pl = playlist('p1', ['s1', 's2']);
    const done = downloadPlaylist(pl, deps);
    await vi.advanceTimersByTimeAsync(1_000);
    await expect(done).resolves.toBe('downloaded');
    expect(calls).toEqual([
      ['cache', 'https://images.test/s1.jpg', true],
      ['cache', 'https://images.test/s2.jpg', true],
      ['cache', 'https://images.test/p1.jpg', true],
      [
        'download_songs',
        [
          { id: 's1', signedUrl: 'https://media.test/s1.mp3?Signature=x', duration: 200 },
          { id: 's2', signedUrl: 'https://media.test/s2.mp3?Signature=x', duration: 200 },
        ],
        { id: 'p1' },
      ],
    ]);
    expect(store().playlists.p1).toMatchObject({ id: 'p1', name: 'Playlist p1', status: 'downloaded' });
    expect(file.saves).toBe(1);
  });

  it.each([
    ['exactly its songs', ['s1', 's2'], true],
    ['a song fewer than the playlist now has', ['s1'], false],
  ])('a downloaded playlist holding %s counts as downloaded: %s', async (_label, stored, expected) => {
    const { file, catalogue } = downloadSetup();
    file.values.playlists = { p1: { status: 'downloaded' } };
    file.values.songs = Object.fromEntries(stored.map((s) => [s, ['p1']]));
    await expect(isPlaylistDownloaded(playlist('p1', ['s1', 's2']), catalogue)).resolves.toBe(expected);
  });

  it('deleting asks the native side to let go of every song, then reloads the mirror even when it fails', async () => {
    const { file, store, calls, deps } = downloadSetup();
    file.values.playlists = { p1: { id: 'p1', status: 'downloaded' } };
    deps.deleteSongs = async (songs, pl) => {
      calls.push(['delete_songs', songs, pl]);
      file.values.playlists = {};
      throw 'Failed to delete audio file: ...';
    };
    await expect(deletePlaylistDownload(playlist('p1', ['s1', 's2']), deps)).rejects.toBe(
      'Failed to delete audio file: ...',
    );
    expect(calls).toEqual([['delete_songs', [{ id: 's1' }, { id: 's2' }], { id: 'p1' }]]);
    expect(store().playlists).toEqual({});
  });

  it('legacy entries are replaced by their fetched records; one that cannot be fetched stays', async () => {
    const { file, store, deps } = downloadSetup();
    file.values.playlists = { p1: ['s1'], p2: ['s2'], p3: { id: 'p3', status: 'downloaded' } };
    await store().loadPlaylistDownload();
    await refreshLegacyPlaylists(async (id) => {
      if (id === 'p2') throw new Error('404');
      return playlist(id, ['s1']);
    }, deps);
    expect((file.values.playlists as Record<string, unknown>).p1).toMatchObject({ id: 'p1', status: 'downloaded' });
    expect((file.values.playlists as Record<string, unknown>).p2).toEqual(['s2']);
    expect([store().hasLegacyPlaylists, store().playlistsNeedingUpdate]).toEqual([true, ['p2']]);
  });
});

// A cache storage kept in memory, with the browser's semantics for the calls used.
class MemoryCaches {
  names: string[] = [];
  entries = new Map<string, Response>();
  async open(name: string) {
    this.names.push(name);
    return {
      match: async (url: string) => this.entries.get(url)?.clone(),
      put: async (url: string, response: Response) => {
        this.entries.set(url, response);
      },
    };
  }
}

describe('the cover image cache', () => {
  // The cache keeps plain-http covers (the test service's); the screens
  // read a plain-http address as a path on the image host.
  it.each([
    ['an empty path stays empty', 'cache', '', ''],
    ['no path stays empty', 'screens', null, ''],
    ['an https address is used as it is', 'cache', 'https://cdn.test/a.jpg', 'https://cdn.test/a.jpg'],
    ['an https address is shown as it is', 'screens', 'https://cdn.test/a.jpg', 'https://cdn.test/a.jpg'],
    [
      'an http address is used as it is',
      'cache',
      'http://127.0.0.1:8787/images/a.jpg',
      'http://127.0.0.1:8787/images/a.jpg',
    ],
    ['an http address is not shown as it is', 'screens', 'http://other/a.png', 'https://cdn.test/http://other/a.png'],
    ['a path lies under the image host', 'cache', 'images/a.jpg', 'https://cdn.test/images/a.jpg'],
    ['a rooted path too', 'screens', '/images/a.jpg', 'https://cdn.test/images/a.jpg'],
  ] as const)('image address: %s (%s)', (_label, rule, path, expected) => {
    expect(imageAddress(path, rule, 'https://cdn.test/')).toBe(expected);
  });

  it.each([
    ['a new image is fetched and stored', false, 200, false, 'fetched'],
    ['a stored image is not fetched again', false, 200, true, 'cached'],
    ['a forced refresh fetches a stored image again', true, 200, true, 'fetched'],
    ['an unsuccessful answer is not stored', false, 404, false, 'failed'],
  ])('%s', async (_label, force, status, stored, expected) => {
    const caches = new MemoryCaches();
    const url = 'https://images.test/p1.jpg';
    if (stored) caches.entries.set(url, new Response('old'));
    const fetched: RequestInit[] = [];
    const fetcher = (async (_u: string, init: RequestInit) => {
      fetched.push(init);
      return new Response('new', { status });
    }) as unknown as typeof fetch;
    const deps = { caches: caches as unknown as CacheStorage, fetch: fetcher };
    await expect(cacheImage(url, force, deps)).resolves.toBe(expected);
    expect(caches.names).toEqual([IMAGE_CACHE_NAME]);
    expect(fetched).toEqual(expected === 'cached' ? [] : [{ cache: 'no-store' }]);
    const kept = caches.entries.get(url);
    expect(kept ? await kept.clone().text() : undefined).toBe(
      status === 200 ? (expected === 'cached' ? 'old' : 'new') : undefined,
    );
  });

  it('a network failure answers "failed"; the lookup falls back to the URL', async () => {
    const caches = new MemoryCaches();
    const deps = {
      caches: caches as unknown as CacheStorage,
      fetch: (async () => {
        throw new TypeError('offline');
      }) as unknown as typeof fetch,
    };
    await expect(cacheImage('https://images.test/x.jpg', false, deps)).resolves.toBe('failed');
    await expect(imageSource('https://images.test/x.jpg', deps)).resolves.toBe('https://images.test/x.jpg');
    caches.entries.set('https://images.test/y.jpg', new Response('img'));
    // jsdom has no object URLs: the blob handed over is what the page would show.
    const made: Blob[] = [];
    const original = URL.createObjectURL;
    URL.createObjectURL = (blob: Blob) => {
      made.push(blob);
      return 'blob:velmora-app://localhost/1';
    };
    try {
      await expect(imageSource('https://images.test/y.jpg', deps)).resolves.toBe('blob:velmora-app://localhost/1');
      expect(await made[0].text()).toBe('img');
    } finally {
      URL.createObjectURL = original;
    }
  });
});
