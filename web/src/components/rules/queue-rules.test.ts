import { describe, expect, it } from 'vitest';
import { QueueItemType, type QueueItem } from '../../shared/records';
import { arrayMove as moveItem } from '@dnd-kit/sortable';
import { queueItemsWithSongs, queueUpdateAfterDrop, reorderShown, upNextItems } from './queue-rules';

const item = (id: string, removeAfterPlayback?: boolean): QueueItem =>
  removeAfterPlayback === undefined
    ? { id, type: QueueItemType.SONG }
    : { id, type: QueueItemType.SONG, removeAfterPlayback };
const song = (id: string) => ({ id, name: `Song ${id}` });

describe('queue items with songs', () => {
  const queue = [item('a'), item('b'), item('c')];

  it('takes the playlist songs when the playlist holds as many songs as the queue', () => {
    const list = queueItemsWithSongs(queue, [song('c'), song('b'), song('a')], new Map());
    expect(list.map((x) => [x.id, x.song.name, x.originalIndex])).toEqual([
      ['a', 'Song a', 0],
      ['b', 'Song b', 1],
      ['c', 'Song c', 2],
    ]);
  });

  it('takes the song cache otherwise and leaves out items without a record', () => {
    const cache = new Map([
      ['a', song('a')],
      ['c', song('c')],
    ]);
    const list = queueItemsWithSongs(queue, [song('a')], cache);
    expect(list.map((x) => [x.id, x.originalIndex])).toEqual([
      ['a', 0],
      ['c', 2],
    ]);
  });

  it('is empty with no queue', () => {
    expect(queueItemsWithSongs([], undefined, new Map())).toEqual([]);
  });
});

describe('moving items', () => {
  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 1, ['a', 'b', 'c']],
  ])('from %i to %i gives %j', (from, to, order) => {
    expect(moveItem(['a', 'b', 'c'], from, to)).toEqual(order);
  });
});

describe('queue update after a drop', () => {
  const stored = [item('a'), item('b'), item('c'), item('d')];
  const withIndex = stored.map((x, originalIndex) => ({ ...x, originalIndex, song: song(x.id) }));

  it('sends nothing when the item is dropped on itself', () => {
    expect(queueUpdateAfterDrop(stored, moveItem(withIndex, 2, 2), 1)).toBeNull();
  });

  it('keeps the playing item playing at its new place when dragged to the end', () => {
    const update = queueUpdateAfterDrop(stored, moveItem(withIndex, 1, 3), 1);
    expect(update).toEqual({ queue: [item('a'), item('c'), item('d'), item('b')], playingIndex: 3 });
  });

  it('moves the playing index when another item passes it', () => {
    const update = queueUpdateAfterDrop(stored, moveItem(withIndex, 3, 0), 1);
    expect(update?.playingIndex).toBe(2);
    expect(update?.queue.map((x) => x.id)).toEqual(['d', 'a', 'b', 'c']);
  });

  it('answers index 0 when the playing item is no longer listed', () => {
    const listed = withIndex.filter((x) => x.id !== 'b');
    expect(queueUpdateAfterDrop(stored, listed, 1)?.playingIndex).toBe(0);
  });

  it('compares the backup mark too and sends no song records', () => {
    const marked = [item('a'), item('x', true)];
    const listed = [
      { ...item('a'), originalIndex: 0, song: song('a') },
      { ...item('x'), originalIndex: 1, song: song('x') },
    ];
    const update = queueUpdateAfterDrop(marked, listed, 0);
    expect(update?.queue).toEqual([item('a'), item('x')]);
    expect(queueUpdateAfterDrop(marked, [listed[0], { ...listed[1], removeAfterPlayback: true }], 0)).toBeNull();
  });
});

describe('the up-next list and drops within it', () => {
  const stored = [item('a'), item('b'), item('c'), item('d'), item('e')];
  const withIndex = stored.map((x, originalIndex) => ({ ...x, originalIndex, song: song(x.id) }));

  it('lists the playing item and the ones after it', () => {
    expect(upNextItems(withIndex, 2).map((x) => x.id)).toEqual(['c', 'd', 'e']);
    expect(upNextItems(withIndex, 0)).toHaveLength(5);
  });

  it.each([
    // shown original indexes, from, to, the whole queue after the drop
    [[2, 3, 4], 2, 0, ['a', 'b', 'e', 'c', 'd']],
    [[2, 3, 4], 0, 2, ['a', 'b', 'd', 'e', 'c']],
    // an item without a song record (b) is not shown and keeps its place
    [[0, 2, 3], 0, 2, ['c', 'b', 'd', 'a', 'e']],
  ])('shown %j, from %i to %i gives %j', (shown, from, to, order) => {
    expect(reorderShown(stored, shown, from, to).map((x) => x.id)).toEqual(order);
  });

  it('keeps the played songs and the playing song through queueUpdateAfterDrop', () => {
    const update = queueUpdateAfterDrop(stored, reorderShown(stored, [2, 3, 4], 2, 0), 2);
    expect(update).toEqual({ queue: [item('a'), item('b'), item('e'), item('c'), item('d')], playingIndex: 3 });
  });
});
