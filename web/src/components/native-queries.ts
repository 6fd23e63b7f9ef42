// The native side's reads and writes as the screens use them: each read a
// query of the page's one cache, so that a late answer never overwrites a
// newer one. Keys are arrays led by "native", then the read's arguments, as
// the REST queries' keys are (api/queries.ts).
import { queryOptions } from '@tanstack/react-query';
import type { PlaylistDownloadState } from '../native/catalogue';
import { clearStorage, readAppVersion, readStorageUsage } from './settings/storage';
import { log } from '../native/log';

export const nativeQueryKeys = {
  storageUsage: () => ['native', 'storage-usage'] as const,
  appVersion: () => ['native', 'app-version'] as const,
  downloadedPlaylists: () => ['native', 'downloaded-playlists'] as const,
  download: (playlistId: string, songKey: string) => ['native', 'download', playlistId, songKey] as const,
};

export function storageUsageQuery() {
  return queryOptions({
    queryKey: nativeQueryKeys.storageUsage(),
    queryFn: readStorageUsage,
    staleTime: 0,
    retry: false,
  });
}

// The program's version does not change while it runs.
export function appVersionQuery() {
  return queryOptions({
    queryKey: nativeQueryKeys.appVersion(),
    queryFn: readAppVersion,
    staleTime: Infinity,
    retry: false,
  });
}

export const clearStorageMutation = { mutationFn: clearStorage };

// Reads the catalogue file into the downloaded-playlists store; answers
// whether it could (a failure is logged, and the store keeps what it had).
export function downloadedPlaylistsQuery(load: () => Promise<unknown>) {
  return queryOptions({
    queryKey: nativeQueryKeys.downloadedPlaylists(),
    queryFn: () =>
      load().then(
        () => true,
        (error: unknown) => {
          log.error('Could not read the downloaded playlists', error);
          return false;
        },
      ),
    staleTime: 0,
  });
}

// What the catalogue holds of one playlist's download.
export interface DownloadRecord {
  status: PlaylistDownloadState;
  storedSongIds: string[];
  failure: string | undefined;
}

export interface DownloadReader {
  state(playlistId: string): Promise<PlaylistDownloadState>;
  downloadedSongIds(playlistId: string): Promise<string[]>;
  failure(playlistId: string): Promise<string | undefined>;
}

export function downloadRecordQuery(reader: DownloadReader, playlistId: string, songKey: string) {
  return queryOptions({
    queryKey: nativeQueryKeys.download(playlistId, songKey),
    queryFn: async (): Promise<DownloadRecord> => ({
      status: await reader.state(playlistId),
      storedSongIds: await reader.downloadedSongIds(playlistId),
      failure: await reader.failure(playlistId),
    }),
    // Every read is applied, also one equal to the last.
    structuralSharing: false,
    staleTime: 0,
    retry: false,
  });
}
