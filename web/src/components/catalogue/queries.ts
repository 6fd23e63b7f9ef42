// The catalogue's queries, under the query cache's names.
import type { ApiClient } from '../../api/ApiClient';
import type { CategoryWithContent, Playlist } from '../../shared/records';

const HOUR_MS = 60 * 60 * 1000;
export const NEW_PLAYLISTS_PAGE_SIZE = 30;

export function playlistQuery(client: ApiClient, id: string, withAudio: boolean) {
  return {
    queryKey: ['GET_PLAYLIST', id, String(withAudio)],
    queryFn: () => client.playlists.getOne(id, withAudio) as Promise<Playlist>,
    staleTime: HOUR_MS,
  };
}

export function categoryQuery(client: ApiClient, id: string) {
  return {
    queryKey: ['GET_CATEGORY', id],
    queryFn: () => client.categories.getOne(id) as Promise<CategoryWithContent>,
    staleTime: HOUR_MS,
  };
}
