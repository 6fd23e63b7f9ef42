// The page's side of playlist downloads: its mirror of the catalogue's
// playlists, the download of one playlist (covers, "invoked", the native
// download, following the status until it settles) and its deletion.

import { type Catalogue, type PlaylistDownloadState, legacyPlaylistIds } from './catalogue';
import { type CacheImageResult, imageAddress } from './image-cache';
import type { Song as PlayerSong } from '../shared/records';
import type { PlaylistWithSongs } from './types';
import type { PlaylistData, SongData } from './types';
import { log } from './log';

export const DOWNLOAD_POLL_INTERVAL_MS = 1_000;
// How long the status and the stored songs of a playlist may stay unchanged
// while "invoked" or "loading" before the page stops following it.
export const DOWNLOAD_QUIET_LIMIT_MS = 120_000;

export type PlaylistEntry = Record<string, unknown> & { id: string; status?: string };

export interface DownloadedPlaylistsState {
  playlists: Record<string, unknown>;
  hasLegacyPlaylists: boolean;
  playlistsNeedingUpdate: string[];
  setPlaylistDownload(playlist: PlaylistEntry): Promise<void>;
  setPlaylist(playlist: PlaylistEntry): Promise<void>;
  loadPlaylistDownload(): Promise<void>;
}

type SetState = (partial: Partial<DownloadedPlaylistsState>) => void;
type GetState = () => DownloadedPlaylistsState;

// The store's members and operations, in the (set, get) form of a state
// container's creator.
export function downloadedPlaylistsState(catalogue: Catalogue) {
  return (set: SetState, get: GetState): DownloadedPlaylistsState => ({
    playlists: {},
    hasLegacyPlaylists: false,
    playlistsNeedingUpdate: [],
    async setPlaylistDownload(playlist) {
      await catalogue.writePlaylist(playlist.id, playlist);
      set({ playlists: { ...get().playlists, [playlist.id]: playlist } });
    },
    async setPlaylist(playlist) {
      await catalogue.writePlaylist(playlist.id, playlist);
      const remaining = get().playlistsNeedingUpdate.filter((id) => id !== playlist.id);
      set({
        playlists: { ...get().playlists, [playlist.id]: playlist },
        playlistsNeedingUpdate: remaining,
        hasLegacyPlaylists: remaining.length > 0,
      });
    },
    async loadPlaylistDownload() {
      const playlists = await catalogue.playlists();
      if (!playlists) {
        set({ playlists: {}, hasLegacyPlaylists: false, playlistsNeedingUpdate: [] });
        return;
      }
      const legacy = legacyPlaylistIds(playlists);
      set({ playlists, playlistsNeedingUpdate: legacy, hasLegacyPlaylists: legacy.length > 0 });
    },
  });
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Follows a playlist's download status every second while it is "invoked"
// (the native side has not taken the request yet) or "loading". Stops with a
// logged error when neither the status nor the number of stored songs has
// changed for the quiet limit. Answers the last status read.
export async function followPlaylistDownload(
  catalogue: Catalogue,
  playlistId: string,
  now: () => number = Date.now,
): Promise<PlaylistDownloadState> {
  let last = '';
  let changedAt = now();
  let status: PlaylistDownloadState = 'invoked';
  for (;;) {
    await sleep(DOWNLOAD_POLL_INTERVAL_MS);
    try {
      status = await catalogue.getPlaylistDownloadState(playlistId);
      if (status !== 'invoked' && status !== 'loading') {
        return status;
      }
      const stored = (await catalogue.getDownloadedSongIds(playlistId)).length;
      const seen = `${status}:${stored}`;
      if (seen !== last) {
        last = seen;
        changedAt = now();
      }
    } catch (error) {
      log.error('Could not read the download state of playlist ' + playlistId, error);
    }
    if (now() - changedAt >= DOWNLOAD_QUIET_LIMIT_MS) {
      log.error(
        `Stopped following the download of playlist ${playlistId}: still "${status}" with no change for ${DOWNLOAD_QUIET_LIMIT_MS} ms`,
      );
      return status;
    }
  }
}

export interface DownloadDeps {
  catalogue: Catalogue;
  store: () => DownloadedPlaylistsState;
  downloadSongs(songs: SongData[], playlist: PlaylistData): Promise<unknown>;
  deleteSongs(songs: { id: string }[], playlist: PlaylistData): Promise<unknown>;
  cacheImage(url: string, forceRefresh: boolean): Promise<CacheImageResult>;
  now?: () => number;
}

// Any playlist record with its songs; it is stored as it stands.
export type DownloadablePlaylist = PlaylistWithSongs;

function playlistSongs(playlist: PlaylistWithSongs): PlayerSong[] {
  return (playlist.song_playlists ?? []).flatMap((item) => (item?.song ? [item.song] : []));
}

// Caches the covers of the playlist and its songs, anew.
export async function cachePlaylistCovers(
  playlist: PlaylistWithSongs,
  deps: Pick<DownloadDeps, 'cacheImage'>,
): Promise<void> {
  const urls = [...playlistSongs(playlist).map((s) => s.image?.filePath), playlist.image?.filePath];
  const addresses = urls.map((path) => imageAddress(path, 'cache')).filter((url) => url !== '');
  await Promise.all(addresses.map((url) => deps.cacheImage(url, true)));
}

// Downloads a playlist as the playlist screen's download control does, and
// answers the status it settled on.
export async function downloadPlaylist(
  playlist: DownloadablePlaylist,
  deps: DownloadDeps,
): Promise<PlaylistDownloadState> {
  await cachePlaylistCovers(playlist, deps);
  await deps.store().setPlaylistDownload({ ...playlist, status: 'invoked' });
  const songs = playlistSongs(playlist).map((s) => ({
    id: s.id,
    signedUrl: s.audio?.filePath,
    duration: s.durationInSeconds,
  }));
  await deps.downloadSongs(songs, { id: playlist.id });
  const status = await followPlaylistDownload(deps.catalogue, playlist.id, deps.now);
  await deps.store().loadPlaylistDownload();
  return status;
}

// Deletes a downloaded playlist: every one of its songs is let go, and the
// native side removes the files no other playlist holds.
export async function deletePlaylistDownload(playlist: PlaylistWithSongs, deps: DownloadDeps): Promise<void> {
  try {
    await deps.deleteSongs(
      playlistSongs(playlist).map((s) => ({ id: s.id })),
      { id: playlist.id },
    );
  } finally {
    await deps.store().loadPlaylistDownload();
  }
}

// A playlist counts as downloaded when its status is "downloaded" and the
// catalogue holds exactly its songs.
export async function isPlaylistDownloaded(playlist: PlaylistWithSongs, catalogue: Catalogue): Promise<boolean> {
  if ((await catalogue.getPlaylistDownloadState(playlist.id)) !== 'downloaded') {
    return false;
  }
  const stored = new Set(await catalogue.getDownloadedSongIds(playlist.id));
  const wanted = new Set(playlistSongs(playlist).map((s) => s.id));
  return stored.size === wanted.size && [...wanted].every((id) => stored.has(id));
}

// Replaces each entry an older version of the program wrote by the playlist's
// record, fetched anew, with the status "downloaded". A playlist that cannot
// be fetched stays as it is.
export async function refreshLegacyPlaylists(
  fetchPlaylist: (id: string) => Promise<DownloadablePlaylist>,
  deps: Pick<DownloadDeps, 'store' | 'cacheImage'>,
): Promise<void> {
  const ids = [...deps.store().playlistsNeedingUpdate];
  await Promise.all(
    ids.map(async (id) => {
      let playlist: DownloadablePlaylist;
      try {
        playlist = await fetchPlaylist(id);
      } catch (error) {
        log.error('Could not fetch downloaded playlist ' + id, error);
        return;
      }
      await cachePlaylistCovers(playlist, deps);
      await deps.store().setPlaylist({ ...playlist, status: 'downloaded' });
    }),
  );
}
