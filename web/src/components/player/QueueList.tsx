// The zone's queue as a list that can be reordered by pointer or keyboard:
// compact in the pop-over, with durations and remove buttons on the page.
import type { ReactNode } from 'react';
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
  arrayMove,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { GripVertical, Play, X } from 'lucide-react';
import clsx from 'clsx';
import type { Playlist, Song } from '../../shared/records';
import { screenTexts as t } from '../../texts';
import { CachedImage } from '../CachedImage';
import { queueUpdateAfterDrop, type QueueItemWithSong } from '../rules/queue-rules';
import { artistsText, songDurationText } from '../rules/text-forms';
import { useQueueSongs } from './current-song';
import { ZonePlayButton } from './ZonePlayButton';
import { useZoneConnection } from './zone-hooks';

type Entry = QueueItemWithSong<Song>;

function run(action: unknown, what: string) {
  Promise.resolve(action).catch((error: unknown) => console.error(what, error));
}

export function QueueList({ variant }: { variant: 'popover' | 'page' }) {
  const connection = useZoneConnection();
  const { items, data } = useQueueSongs();
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const playlist = data?.playlist as Playlist | undefined;
  const playingIndex = data?.playingQueueIndex ?? 0;

  const drop = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id || !data || !connection) return;
    const from = items.findIndex((item) => String(item.originalIndex) === active.id);
    const to = items.findIndex((item) => String(item.originalIndex) === over.id);
    if (from < 0 || to < 0) return;
    const update = queueUpdateAfterDrop(data.queueState.queue, arrayMove(items, from, to), playingIndex);
    if (update) run(connection.queue.updateQueue(update.queue, update.playingIndex), 'Could not reorder the queue');
  };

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
              artwork={playlist?.image?.filePath ?? item.song.image?.filePath}
              variant={variant}
              onPlay={() => run(connection?.queue.initSong({ index: item.originalIndex }), 'Could not play from the queue')}
              onRemove={() => run(connection?.queue.removeSongFromQueue(item.originalIndex), 'Could not remove the song')}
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
  let lead: ReactNode = <span className="tabular-nums group-hover:hidden">{number}</span>;
  if (variant === 'page' && playing) lead = <ZonePlayButton size="sm" />;
  return (
    <li
      ref={sortable.setNodeRef}
      style={style}
      data-song-id={item.id}
      data-playing={playing || undefined}
      className={clsx(
        'group flex items-center gap-3 rounded-md px-2 py-1.5 text-sm',
        playing ? 'bg-raised text-accent' : 'text-ink hover:bg-raised',
        sortable.isDragging && 'relative z-10 opacity-80 shadow-lg',
      )}
    >
      <button
        type="button"
        className="focus-ring flex min-w-0 flex-1 items-center gap-3 text-left"
        onClick={props.onPlay}
        aria-label={`${t.play} ${item.song.name}`}
      >
        <span className="flex w-8 shrink-0 items-center justify-center text-muted">
          {lead}
          {!(variant === 'page' && playing) && <Play aria-hidden className="hidden h-4 w-4 group-hover:block" />}
        </span>
        <CachedImage path={props.artwork} alt="" className="h-10 w-10 shrink-0 rounded" />
        <span className="flex min-w-0 flex-col">
          <span className="truncate font-medium">{item.song.name}</span>
          <span className="truncate text-xs text-muted">{artistsText(item.song.songArtists)}</span>
        </span>
      </button>
      {variant === 'page' && (
        <span className="w-14 text-right text-xs tabular-nums text-muted">{songDurationText(item.song.durationInSeconds)}</span>
      )}
      {variant === 'page' && (
        <button
          type="button"
          className={clsx('icon-btn focus-ring', playing && 'invisible')}
          aria-label={t.removeFromQueue}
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
