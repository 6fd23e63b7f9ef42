import { describe, expect, it, vi } from 'vitest';
import { refreshLegacyPlaylists } from './legacyPlaylists';

const playlist = (id: string) => ({
  id,
  name: `List ${id}`,
  image: { filePath: `images/${id}.jpg` },
  song_playlists: [
    { song: { id: 's1', image: { filePath: 'https://cdn.test/s1.jpg' } } },
    { song: { id: 's2', image: null } },
  ],
});

describe('legacy entries of the offline catalogue', () => {
  it('are fetched at once, their covers cached anew, and stored as downloaded; a failure stays legacy', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const stored: Record<string, unknown>[] = [];
    const cached: [string, boolean][] = [];
    const client = {
      playlists: {
        getOne: vi.fn(async (id: string, withAudio: boolean) => {
          expect(withAudio).toBe(true);
          if (id === 'gone') throw new Error('HTTP 404');
          return playlist(id);
        }),
      },
    };
    await refreshLegacyPlaylists(
      client as never,
      { playlistsNeedingUpdate: ['p1', 'gone'], setPlaylist: async (p) => void stored.push(p) },
      async (url, force) => void cached.push([url, force]),
    );
    expect(client.playlists.getOne).toHaveBeenCalledTimes(2);
    expect(stored).toEqual([{ ...playlist('p1'), status: 'downloaded' }]);
    expect(cached).toEqual([
      ['https://cdn.test/s1.jpg', true],
      [expect.stringMatching(/\/images\/p1\.jpg$/), true],
    ]);
    expect(console.error).toHaveBeenCalledWith('Could not refresh the downloaded playlist gone', new Error('HTTP 404'));
  });
});
