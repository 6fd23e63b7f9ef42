// The REST queries of the catalogue and the user, each made in one place.
// Keys are arrays led by the area's name, then the request's arguments.
import { infiniteQueryOptions, queryOptions } from '@tanstack/react-query';
import type { ApiClient } from './ApiClient';
import type { Playlist } from '../shared/records';

const HOUR_MS = 60 * 60 * 1000;
const DAY_MS = 24 * HOUR_MS;
export const NEW_PLAYLISTS_PAGE_SIZE = 30;

export const queryKeys = {
  playlist: (id: string, withAudio: boolean) => ['playlist', id, withAudio] as const,
  popularPlaylists: () => ['playlist', 'popular'] as const,
  newPlaylists: () => ['playlist', 'new'] as const,
  category: (id: string) => ['category', id] as const,
  categories: () => ['category', 'all'] as const,
  currentUser: (userId: string) => ['user', userId] as const,
  // Without a user: every user's record.
  users: () => ['user'] as const,
  favouriteSongs: (userId: string) => ['favourites', 'songs', userId] as const,
  favouritePlaylists: (userId: string) => ['favourites', 'playlists', userId] as const,
  song: (id: string) => ['song', id] as const,
  songs: (ids: readonly string[]) => ['song', 'many', ...ids] as const,
  zones: (accountId: string) => ['zone', 'list', accountId] as const,
};

export function playlistQuery(client: ApiClient, id: string, withAudio: boolean) {
  return queryOptions({
    queryKey: queryKeys.playlist(id, withAudio),
    queryFn: () => client.playlists.getOne(id, withAudio),
    staleTime: HOUR_MS,
  });
}

export function popularPlaylistsQuery(client: ApiClient) {
  return queryOptions({
    queryKey: queryKeys.popularPlaylists(),
    queryFn: () => client.playlists.getPopularPlaylists({}),
    staleTime: 0,
  });
}

// Pages of the newest playlists; an empty or short page ends them.
export function newPlaylistsQuery(client: ApiClient, nextPage: (pages: Playlist[][]) => number | undefined) {
  return infiniteQueryOptions({
    queryKey: queryKeys.newPlaylists(),
    initialPageParam: 1,
    queryFn: ({ pageParam }) =>
      client.playlists.getNewPlaylists({ page: pageParam, pageSize: NEW_PLAYLISTS_PAGE_SIZE }),
    getNextPageParam: (_last, pages) => nextPage(pages),
    staleTime: 1,
  });
}

export function categoryQuery(client: ApiClient, id: string) {
  return queryOptions({
    queryKey: queryKeys.category(id),
    queryFn: () => client.categories.getOne(id),
    staleTime: HOUR_MS,
  });
}

export function categoriesQuery(client: ApiClient) {
  return queryOptions({
    queryKey: queryKeys.categories(),
    queryFn: () => client.categories.get(),
    staleTime: 0,
  });
}

export function currentUserQuery(client: ApiClient, userId: string) {
  return queryOptions({
    queryKey: queryKeys.currentUser(userId),
    queryFn: () => client.users.getOne(userId),
    enabled: userId !== '',
  });
}

export const FAVOURITES_STALE_MS = DAY_MS;
