// The user's favourite songs and playlists: read through the query cache,
// changed on screen at once and put back when the service refuses.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { toast } from 'sonner';
import { ContextType, type Playlist, type Song } from '../../shared/records';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { FAVOURITES_STALE_MS, queryKeys } from '../../api/queries';
import { useQueueData, useZoneConnection } from '../player/zone-hooks';
import { log } from '../../native/log';
import { failureMessage } from '../failures';

export function useFavourites() {
  const { client, userId } = useVelMoraContext();
  const queryClient = useQueryClient();
  const connection = useZoneConnection();
  const queueData = useQueueData();
  const playingFavourites = queueData?.context?.type === ContextType.FAVOURITES;

  // A read that fails is a failure (shown, and asked again next time), never
  // an empty list kept for a day.
  const load = async <T>(read: () => Promise<T[]>): Promise<T[]> => {
    try {
      const list = await read();
      if (!Array.isArray(list)) throw new Error('The favourites answer is not a list');
      return list;
    } catch (error) {
      log.error('Could not read the favourites', error);
      throw error;
    }
  };
  const playlists = useQuery({
    queryKey: queryKeys.favouritePlaylists(userId),
    queryFn: () => load(() => client.users.getFavoritePlaylists(userId)),
    staleTime: FAVOURITES_STALE_MS,
    enabled: userId !== '',
  });
  const songs = useQuery({
    queryKey: queryKeys.favouriteSongs(userId),
    queryFn: () => load(() => client.users.getFavoriteSongs(userId)),
    staleTime: FAVOURITES_STALE_MS,
    enabled: userId !== '' && !playlists.isPending,
  });

  // Shows `next` at once, sends the change, puts the list back on failure.
  async function change<T>(
    key: (userId: string) => readonly unknown[],
    next: (list: T[]) => T[],
    send: () => Promise<unknown>,
    staleLog: string,
  ) {
    const queryKey = key(userId);
    const before = queryClient.getQueryData<T[]>(queryKey) ?? [];
    queryClient.setQueryData<T[]>(queryKey, next(before));
    try {
      await send();
    } catch (error) {
      queryClient.setQueryData<T[]>(queryKey, before);
      toast.error(failureMessage(error));
      return false;
    }
    queryClient.invalidateQueries({ queryKey }).catch((error: unknown) => log.error(staleLog, error));
    return true;
  }

  const songList = songs.data ?? [];
  const playlistList = playlists.data ?? [];
  return {
    favouriteSongs: songList,
    favouritePlaylists: playlistList,
    isLoading: playlists.isPending || songs.isPending,
    failure: playlists.error ?? songs.error ?? null,
    retry: () => Promise.all([playlists.refetch(), songs.refetch()]),
    isFavouriteSong: (id: string) => songList.some((song) => song.id === id),
    isFavouritedPlaylist: (id: string) => playlistList.some((playlist) => playlist.id === id),
    handleAddSongToFavourites: async (song: Song) => {
      const done = await change<Song>(
        queryKeys.favouriteSongs,
        (list) => [...list.filter((s) => s.id !== song.id), song],
        () => client.users.addFavoriteSong(userId, song.id),
        'Error invalidating favourite songs cache',
      );
      if (done && playingFavourites) await connection?.queue.addSongToQueue(song);
    },
    handleDeleteSongFromFavourites: async (song: Pick<Song, 'id'>) => {
      const done = await change<Song>(
        queryKeys.favouriteSongs,
        (list) => list.filter((s) => s.id !== song.id),
        () => client.users.removeFavoriteSong(userId, song.id),
        'Error invalidating favourite songs cache',
      );
      const index = queueData?.queueState.queue.findIndex((item) => item.id === song.id) ?? -1;
      if (done && playingFavourites && index >= 0) await connection?.queue.removeSongFromQueue(index);
    },
    handleAddPlaylistToFavourites: (playlist: Playlist) =>
      change<Playlist>(
        queryKeys.favouritePlaylists,
        (list) => [...list.filter((p) => p.id !== playlist.id), playlist],
        () => client.users.addFavoritePlaylist(userId, playlist.id),
        'Error invalidating favourite playlists cache',
      ),
    handleDeletePlaylistFromFavourites: (playlist: Pick<Playlist, 'id'>) =>
      change<Playlist>(
        queryKeys.favouritePlaylists,
        (list) => list.filter((p) => p.id !== playlist.id),
        () => client.users.removeFavoritePlaylist(userId, playlist.id),
        'Error invalidating favourite playlists cache',
      ),
  };
}

export type Favourites = ReturnType<typeof useFavourites>;
