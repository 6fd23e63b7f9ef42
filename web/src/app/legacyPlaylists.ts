// Entries of the offline catalogue written by older versions of the program
// hold no playlist record: each is fetched again, its covers are cached for
// offline use, and it is stored as a downloaded playlist.
import type { ApiClient } from '../api/ApiClient';
import { cacheImage, imageAddress } from '../native/image-cache';
import type { PlaylistEntry } from '../native/playlist-downloads';
import type { Playlist } from '../shared/records';
import { log } from '../native/log';

export interface LegacyStore {
  playlistsNeedingUpdate: string[];
  setPlaylist(playlist: PlaylistEntry): Promise<void>;
}

function coverPaths(playlist: Playlist): string[] {
  const songs = playlist.song_playlists.map((entry) => entry.song?.image?.filePath);
  return [...songs, playlist.image?.filePath].filter((p): p is string => Boolean(p));
}

// All at once; a playlist that cannot be fetched stays a legacy entry.
export async function refreshLegacyPlaylists(
  client: Pick<ApiClient, 'playlists'>,
  store: LegacyStore,
  cache: (url: string, force: boolean) => Promise<unknown> = cacheImage,
): Promise<void> {
  await Promise.all(
    store.playlistsNeedingUpdate.map(async (id) => {
      try {
        const playlist = await client.playlists.getOne(id, true);
        await Promise.all(coverPaths(playlist).map((path) => cache(imageAddress(path, 'cache'), true)));
        await store.setPlaylist({ ...playlist, status: 'downloaded' });
      } catch (error) {
        log.error(`Could not refresh the downloaded playlist ${id}`, error);
      }
    }),
  );
}
