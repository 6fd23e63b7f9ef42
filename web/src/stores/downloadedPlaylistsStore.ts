// The page's mirror of the offline catalogue's playlists (in memory only).

import { create } from 'zustand';
import { Catalogue, CATALOGUE_FILE, type KeyValueFile } from '../native/catalogue';
import { type DownloadedPlaylistsState, downloadedPlaylistsState } from '../native/playlist-downloads';
import { ShellStore } from './shellStore';

const catalogueFile = new ShellStore(CATALOGUE_FILE);

const file: KeyValueFile = {
  get: async <T>(key: string) => (await catalogueFile.get<T>(key)) ?? undefined,
  set: (key, value) => catalogueFile.set(key, value),
  save: () => catalogueFile.flush(),
};

export const catalogue = new Catalogue(async () => file);

export const useDownloadedPlaylistsStore = create<DownloadedPlaylistsState>()(downloadedPlaylistsState(catalogue));
