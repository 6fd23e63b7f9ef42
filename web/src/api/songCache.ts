// Song records through the page's query cache. A record stays fresh until one
// hour before its signed audio address expires, so a load never gets an
// address that is about to run out.

import { queryOptions, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useMemo } from 'react';
import type { Song } from '../shared/records';
import type { ApiClient } from './ApiClient';
import { queryKeys } from './queries';
import { useVelMoraContext } from './VelMoraContext';

const HOUR_MS = 60 * 60 * 1000;
const DAY_MS = 24 * HOUR_MS;

export type SongRecord = Pick<Song, 'id'> & Partial<Song>;

// When the record's signed address expires (ms since the epoch): its
// "Expires" query value in UNIX seconds; without one, or 0, a day from `now`.
export function songExpiry(song: SongRecord | undefined, now: number): number {
  const address = song?.audio?.filePath;
  if (address) {
    try {
      const expires = Number(new URL(address, 'http://relative.invalid').searchParams.get('Expires'));
      if (Number.isFinite(expires) && expires > 0) return expires * 1000;
    } catch {
      // An address that does not parse counts as one without an expiry.
    }
  }
  return now + DAY_MS;
}

export function isSongFresh(song: SongRecord | undefined, now: number): boolean {
  return now < songExpiry(song, now) - HOUR_MS;
}

// How long after it was fetched the record stays fresh, seen from now.
function songStaleTime(song: SongRecord | undefined, fetchedAt: number): number {
  const now = Date.now();
  return Math.max(0, songExpiry(song, now) - HOUR_MS - fetchedAt);
}

export function songQuery(client: ApiClient, id: string) {
  return queryOptions<SongRecord>({
    queryKey: queryKeys.song(id),
    queryFn: () => client.songs.getOne(id),
    staleTime: (query) => songStaleTime(query.state.data, query.state.dataUpdatedAt),
    gcTime: DAY_MS,
    enabled: id !== '',
  });
}

export function createSongCache(client: ApiClient, queryClient: QueryClient) {
  const getSongById = async (id: string): Promise<SongRecord | undefined> => {
    if (!id) return undefined;
    return queryClient.fetchQuery(songQuery(client, id));
  };
  return {
    getSongById,
    prefetchSong: async (id: string): Promise<void> => {
      if (id) await queryClient.prefetchQuery(songQuery(client, id));
    },
    getSongQuery: (id: string) => songQuery(client, id),
    // Every id at once; the ones that fail are left out.
    getSongsQuery: (ids: string[]) =>
      queryOptions<SongRecord[]>({
        queryKey: queryKeys.songs(ids),
        queryFn: async () => {
          const results = await Promise.allSettled(ids.map(getSongById));
          return results.flatMap((result) => (result.status === 'fulfilled' && result.value ? [result.value] : []));
        },
        staleTime: HOUR_MS,
        refetchInterval: HOUR_MS,
      }),
  };
}

export function useSongCache(): ReturnType<typeof createSongCache> {
  const { client } = useVelMoraContext();
  const queryClient = useQueryClient();
  return useMemo(() => createSongCache(client, queryClient), [client, queryClient]);
}
