// Pure rules of the queue lists: joining items with their songs and working
// out what a drag and drop changes.
import type { QueueItem } from '../../shared/records';

export interface QueueSong {
  id: string;
}

export type QueueItemWithSong<S> = QueueItem & { song: S; originalIndex: number };

// The song records come from the queue's playlist when it holds exactly as
// many songs as the queue, else from the song cache; items without a record
// are left out.
export function queueItemsWithSongs<S extends QueueSong>(
  queue: readonly QueueItem[],
  playlistSongs: readonly S[] | undefined,
  cachedSongs: ReadonlyMap<string, S>,
): QueueItemWithSong<S>[] {
  const fromPlaylist =
    playlistSongs && playlistSongs.length === queue.length ? new Map(playlistSongs.map((s) => [s.id, s])) : undefined;
  const source = fromPlaylist ?? cachedSongs;
  return queue.flatMap((item, originalIndex) => {
    const song = source.get(item.id);
    return song ? [{ ...item, song, originalIndex }] : [];
  });
}

function sameEntry(a: QueueItem, b: QueueItem): boolean {
  return a.id === b.id && a.type === b.type && a.removeAfterPlayback === b.removeAfterPlayback;
}

function bareItem(item: QueueItem): QueueItem {
  const bare: QueueItem = { id: item.id, type: item.type };
  if (item.removeAfterPlayback !== undefined) bare.removeAfterPlayback = item.removeAfterPlayback;
  return bare;
}

// What to send after a drop: null when the new order equals the stored queue,
// else the new list without song records and the new index of the item that
// was playing (0 when it is no longer there).
export function queueUpdateAfterDrop(
  stored: readonly QueueItem[],
  reordered: ReadonlyArray<QueueItem & { originalIndex: number }>,
  playingIndex: number,
): { queue: QueueItem[]; playingIndex: number } | null {
  const queue = reordered.map(bareItem);
  const unchanged = queue.length === stored.length && queue.every((item, n) => sameEntry(item, stored[n]));
  if (unchanged) return null;
  const found = reordered.findIndex((item) => item.originalIndex === playingIndex);
  return { queue, playingIndex: found < 0 ? 0 : found };
}

// The items still to come: the playing one and those after it.
export function upNextItems<T extends { originalIndex: number }>(items: readonly T[], playingIndex: number): T[] {
  return items.filter((item) => item.originalIndex >= playingIndex);
}

// The whole stored queue after the shown item at `from` is dropped on the one
// at `to`: the shown items take each other's places and every item that is
// not shown (already played, or without a song record yet) keeps its own.
export function reorderShown(
  stored: readonly QueueItem[],
  shownIndexes: readonly number[],
  from: number,
  to: number,
): Array<QueueItem & { originalIndex: number }> {
  const moved = [...shownIndexes];
  const [taken] = moved.splice(from, 1);
  moved.splice(to, 0, taken);
  const slots = [...shownIndexes].sort((a, b) => a - b);
  const result = stored.map((item, originalIndex) => ({ ...item, originalIndex }));
  slots.forEach((slot, n) => {
    result[slot] = { ...stored[moved[n]], originalIndex: moved[n] };
  });
  return result;
}
