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

// A song's artwork: its playlist's cover when the song belongs to the
// playlist the queue was started from, else its own (a song added to the
// queue from elsewhere keeps its own cover).
export function artworkOf(playlist: Playlist | undefined, song: Pick<Song, 'id' | 'image'>): string | undefined {
  const inPlaylist = playlistSongsOf(playlist).some((entry) => entry.id === song.id);
  return (inPlaylist ? playlist?.image?.filePath : undefined) ?? song.image?.filePath;
}

// The song a zone plays now (the selected zone's when no zone is given):
// from its playlist record when that holds the song, else from the song
// cache (favourites, a category's songs, added songs, the backup song).
export function useCurrentSong(zoneId?: string): { song?: Song; playlist?: Playlist } {
  const data = useQueueData(zoneId);
  const songCache = useSongCache();
  const item = data?.queueState.queue[data.playingQueueIndex];
  const playlist = data?.playlist;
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
