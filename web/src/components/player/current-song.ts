// The song the zone plays now, and the songs of its queue, from the queue's
// playlist record where it holds them, else from the song cache.
import { useQuery } from '@tanstack/react-query';
import type { Playlist, Song } from '../../shared/records';
import { useSongCache } from '../../api/songCache';
import { queueItemsWithSongs } from '../rules/queue-rules';
import { useQueueData } from './zone-hooks';

export function playlistSongsOf(playlist: unknown): Song[] {
  const entries = (playlist as Pick<Playlist, 'song_playlists'> | undefined)?.song_playlists ?? [];
  return entries.flatMap((entry) => (entry?.song ? [entry.song] : []));
}

export function useCurrentSong(): { song?: Song; playlist?: Playlist } {
  const data = useQueueData();
  const songCache = useSongCache();
  const item = data?.queueState.queue[data.playingQueueIndex];
  const playlist = data?.playlist as Playlist | undefined;
  const fromPlaylist = item ? playlistSongsOf(playlist).find((song) => song.id === item.id) : undefined;
  const cached = useQuery({ ...songCache.getSongQuery(item?.id ?? ''), enabled: !!item && !fromPlaylist });
  return { song: fromPlaylist ?? (cached.data as Song | undefined), playlist };
}

export function useQueueSongs() {
  const data = useQueueData();
  const songCache = useSongCache();
  const queue = data?.queueState.queue ?? [];
  const playlistSongs = playlistSongsOf(data?.playlist);
  const fromPlaylist = playlistSongs.length === queue.length && queue.length > 0;
  const ids = fromPlaylist ? [] : [...new Set(queue.map((item) => item.id))];
  const fetched = useQuery({ ...songCache.getSongsQuery(ids), enabled: ids.length > 0 });
  const cached = new Map<string, Song>();
  for (const song of (fetched.data ?? []) as Song[]) cached.set(song.id, song);
  return {
    items: queueItemsWithSongs(queue, fromPlaylist ? playlistSongs : undefined, cached),
    data,
  };
}
