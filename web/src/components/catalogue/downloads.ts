// The download operations of the screens over the native provider and the
// page's mirror of the offline catalogue.
import { useMemo } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { Playlist } from '../../shared/records';
import { useNativeContext } from '../../native/NativeProvider';
import { cacheImage } from '../../native/image-cache';
import {
  deletePlaylistDownload,
  downloadPlaylist,
  followPlaylistDownload,
  type DownloadDeps,
} from '../../native/playlist-downloads';
import type { PlaylistDownloadState } from '../../native/catalogue';
import { catalogue, useDownloadedPlaylistsStore } from '../../stores/downloadedPlaylistsStore';
import { downloadedPlaylistsQuery } from '../native-queries';

export interface ScreenDownloads {
  download(playlist: Playlist): Promise<PlaylistDownloadState>;
  remove(playlist: Playlist): Promise<void>;
  follow(playlistId: string): Promise<PlaylistDownloadState>;
  state(playlistId: string): Promise<PlaylistDownloadState>;
  downloadedSongIds(playlistId: string): Promise<string[]>;
  // Why the native side gave up the playlist's last download, if it did.
  failure(playlistId: string): Promise<string | undefined>;
  deleteExceeding(songIds: string[], playlistId: string): Promise<void>;
  reload(): Promise<void>;
}

export function useScreenDownloads(): ScreenDownloads {
  const native = useNativeContext();
  return useMemo(() => {
    const deps: DownloadDeps = {
      catalogue,
      store: () => useDownloadedPlaylistsStore.getState(),
      downloadSongs: (songs, playlist) => native.downloadSongs(songs, playlist),
      deleteSongs: (songs, playlist) => native.deleteSongs(songs, playlist),
      cacheImage,
    };
    return {
      download: (playlist) => downloadPlaylist(playlist, deps),
      remove: (playlist) => deletePlaylistDownload(playlist, deps),
      follow: (playlistId) => followPlaylistDownload(catalogue, playlistId),
      state: (playlistId) => catalogue.getPlaylistDownloadState(playlistId),
      downloadedSongIds: (playlistId) => catalogue.getDownloadedSongIds(playlistId),
      failure: (playlistId) => catalogue.getPlaylistFailure(playlistId),
      deleteExceeding: (songIds, playlistId) => native.findAndDeleteExceedingPlaylistSongs(songIds, { id: playlistId }),
      reload: () => useDownloadedPlaylistsStore.getState().loadPlaylistDownload(),
    };
  }, [native]);
}

// The stored playlists, read from the catalogue file when a page using them
// opens (the window may have just started) and followed from then on.
export function useDownloadedPlaylists(): { playlists: Record<string, unknown>; loaded: boolean } {
  const read = useQuery(downloadedPlaylistsQuery(() => useDownloadedPlaylistsStore.getState().loadPlaylistDownload()));
  return { playlists: useDownloadedPlaylistsStore((s) => s.playlists), loaded: read.isFetched };
}
