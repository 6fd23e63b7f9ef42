// The zone's queue as a list that can be reordered by pointer or keyboard:
// compact in the pop-over (the whole queue), with artists, durations and
// remove buttons on the page (what is still to come: the playing song and
// those after it).
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type DragEndEvent,
} from '@dnd-kit/core';
import {
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { GripVertical, Play, X } from 'lucide-react';
import clsx from 'clsx';
import type { Song } from '../../shared/records';
import { screenTexts as t } from '../../texts';
import { CachedImage } from '../CachedImage';
import { queueUpdateAfterDrop, reorderShown, upNextItems, type QueueItemWithSong } from '../rules/queue-rules';
import { artistsText, songDurationText } from '../rules/text-forms';
import { QUEUE_COLUMNS } from './song-columns';
import { artworkOf, useQueueSongs } from './current-song';
import { ZonePlayButton } from './ZonePlayButton';
import { useZoneConnection } from './zone-hooks';
import { log } from '../../native/log';

type Entry = QueueItemWithSong<Song>;

function run(action: unknown, what: string) {
  Promise.resolve(action).catch((error: unknown) => log.error(what, error));
}

export function QueueList({ variant }: { variant: 'popover' | 'page' }) {
  const connection = useZoneConnection();
  const { items: all, data } = useQueueSongs();
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const playlist = data?.playlist;
  const playingIndex = data?.playingQueueIndex ?? 0;
  const items = variant === 'page' ? upNextItems(all, playingIndex) : all;

  const drop = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id || !data || !connection) return;
    const from = items.findIndex((item) => String(item.originalIndex) === active.id);
    const to = items.findIndex((item) => String(item.originalIndex) === over.id);
    if (from < 0 || to < 0) return;
    const stored = data.queueState.queue;
    const reordered = reorderShown(
      stored,
      items.map((item) => item.originalIndex),
      from,
      to,
    );
    const update = queueUpdateAfterDrop(stored, reordered, playingIndex);
    if (update) run(connection.queue.updateQueue(update.queue, update.playingIndex), 'Could not reorder the queue');
  };

  if (items.length === 0) return <p className="p-3 text-sm text-muted">{t.emptyQueue}</p>;
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={drop}>
      <SortableContext items={items.map((item) => String(item.originalIndex))} strategy={verticalListSortingStrategy}>
        <ol className="flex flex-col gap-1" data-testid={`queue-${variant}`}>
          {items.map((item, position) => (
            <QueueRow
              key={item.originalIndex}
              item={item}
              number={position + 1}
              playing={item.originalIndex === playingIndex}
              artwork={artworkOf(playlist, item.song)}
              variant={variant}
              onPlay={() =>
                run(connection?.queue.initSong({ index: item.originalIndex }), 'Could not play from the queue')
              }
              onRemove={() =>
                run(connection?.queue.removeSongFromQueue(item.originalIndex), 'Could not remove the song')
              }
            />
          ))}
        </ol>
      </SortableContext>
    </DndContext>
  );
}

function QueueRow(props: {
  item: Entry;
  number: number;
  playing: boolean;
  artwork?: string;
  variant: 'popover' | 'page';
  onPlay: () => void;
  onRemove: () => void;
}) {
  const { item, number, playing, variant } = props;
  const sortable = useSortable({ id: String(item.originalIndex) });
  const style = { transform: CSS.Transform.toString(sortable.transform), transition: sortable.transition };
  const page = variant === 'page';
  // The playing item of the page has the zone's own play/pause button in
  // its number's place, beside (not inside) the button that plays the item.
  const toggle = page && playing;
  return (
    <li
      ref={sortable.setNodeRef}
      style={style}
      data-song-id={item.id}
      data-playing={playing || undefined}
      className={clsx(
        'group rounded-md py-1.5 text-sm',
        page ? QUEUE_COLUMNS : 'flex items-center gap-3 px-2',
        playing ? 'bg-raised text-accent' : 'text-ink hover:bg-raised',
        sortable.isDragging && 'relative z-10 opacity-80 shadow-lg',
      )}
    >
      {toggle && (
        <span className="flex w-8 shrink-0 items-center justify-center">
          <ZonePlayButton size="sm" />
        </span>
      )}
      <button
        type="button"
        className={clsx(
          'focus-ring flex min-w-0 items-center gap-3 text-left',
          page ? !toggle && 'col-span-2' : 'flex-1',
        )}
        onClick={props.onPlay}
        aria-label={`${t.play} ${item.song.name}`}
      >
        {!toggle && (
          <span className="flex w-8 shrink-0 items-center justify-center text-muted">
            <span className="tabular-nums group-hover:hidden">{number}</span>
            <Play aria-hidden className="hidden h-4 w-4 group-hover:block" />
          </span>
        )}
        <CachedImage path={props.artwork} alt="" className="h-10 w-10 shrink-0 rounded" />
        <span className="flex min-w-0 flex-col">
          <span className="truncate font-medium">{item.song.name}</span>
          <span className={clsx('truncate text-xs text-muted', page && 'sm:hidden')}>
            {artistsText(item.song.songArtists)}
          </span>
        </span>
      </button>
      {page && <span className="hidden truncate text-muted sm:block">{artistsText(item.song.songArtists)}</span>}
      {page && (
        <span className="justify-self-end text-xs tabular-nums text-muted">
          {songDurationText(item.song.durationInSeconds)}
        </span>
      )}
      {page && (
        <button
          type="button"
          className={clsx('icon-btn focus-ring', playing && 'invisible')}
          aria-label={`${t.removeFromQueue}: ${item.song.name}`}
          title={t.removeFromQueue}
          onClick={props.onRemove}
          disabled={playing}
        >
          <X aria-hidden className="h-4 w-4" />
        </button>
      )}
      <button
        type="button"
        className="icon-btn focus-ring cursor-grab touch-none"
        aria-label={`${t.dragToReorder}: ${item.song.name}`}
        {...sortable.attributes}
        {...sortable.listeners}
      >
        <GripVertical aria-hidden className="h-4 w-4" />
      </button>
    </li>
  );
}
