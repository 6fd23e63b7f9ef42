// The song lists of the category, playlist, favourites and downloaded pages.
import type { ReactNode } from 'react';
import * as Menu from '@radix-ui/react-dropdown-menu';
import { MoreHorizontal, Play, X } from 'lucide-react';
import clsx from 'clsx';
import type { Song } from '../../shared/records';
import { screenTexts as t } from '../../texts';
import { CachedImage } from '../CachedImage';
import { artistsText, songDurationText } from '../rules/text-forms';
import { ZonePlayButton } from '../player/ZonePlayButton';
import { useCurrentSong } from '../player/current-song';
import { useZoneConnection } from '../player/zone-hooks';
import { QUEUE_COLUMNS, SONG_COLUMNS } from '../player/song-columns';
import { useOnlineStore } from '../../stores/onlineStore';
import { HeartButton } from './bits';
import type { Favourites } from './useFavourites';
import { tellFailure } from '../failures';
import { toast } from 'sonner';

export function SongListHeader({ layout = 'songs' }: { layout?: 'songs' | 'queue' }) {
  const queue = layout === 'queue';
  return (
    <div
      className={clsx(
        queue ? QUEUE_COLUMNS : SONG_COLUMNS,
        'border-b border-line pb-2 text-xs uppercase tracking-wide text-muted',
      )}
      data-testid="song-list-header"
    >
      <span className="text-center">#</span>
      <span>{t.title}</span>
      <span className="hidden sm:block">{t.artist}</span>
      {!queue && <span className="hidden sm:block" />}
      <img src="/assets/icons/time.svg" alt={t.duration} className="h-4 w-4 justify-self-end" />
      <span className={queue ? undefined : 'hidden sm:block'} />
      {queue && <span />}
    </div>
  );
}

// Adding to the queue goes through the zone's service: offline the button
// stays in view, marked unavailable, and its title says why.
function SongOptions({ song }: { song: Song }) {
  const connection = useZoneConnection();
  const isOnline = useOnlineStore((s) => s.isOnline);
  if (!isOnline) {
    return (
      <button
        type="button"
        className="icon-btn focus-ring cursor-not-allowed opacity-40"
        aria-label={`${t.songOptions}: ${song.name}`}
        aria-disabled
        title={t.needsConnection}
        onClick={(e) => e.stopPropagation()}
      >
        <MoreHorizontal aria-hidden className="h-4 w-4" />
      </button>
    );
  }
  return (
    <Menu.Root>
      <Menu.Trigger
        className="icon-btn focus-ring"
        aria-label={`${t.songOptions}: ${song.name}`}
        onClick={(e) => e.stopPropagation()}
      >
        <MoreHorizontal aria-hidden className="h-4 w-4" />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="menu z-30 min-w-40" align="end" onClick={(e) => e.stopPropagation()}>
          <Menu.Item
            className="menu-item"
            onSelect={() =>
              Promise.resolve(connection?.queue.addSongToQueue(song)).then(
                () => toast.success(t.addedToQueue(song.name)),
                (error: unknown) => tellFailure('Could not add the song to the queue', t.addToQueueFailed, error),
              )
            }
          >
            {t.addToQueue}
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export interface SongRowsProps {
  songs: Song[];
  // The thumbnail of a row: the song's own image unless given.
  imageOf?: (song: Song) => string | undefined;
  // Whether the zone plays this list now (its context).
  isCurrentList: boolean;
  onPlayAt: (index: number) => void;
  favourites?: Favourites;
  onRemove?: (song: Song) => void;
}

export function SongRows(props: SongRowsProps) {
  const { song: current } = useCurrentSong();
  return (
    <ol className="flex flex-col" data-testid="song-rows">
      {props.songs.map((song, index) => {
        const active = props.isCurrentList && current?.id === song.id;
        return <SongRow key={`${song.id}-${index}`} song={song} index={index} active={active} {...props} />;
      })}
    </ol>
  );
}

function SongRow(props: SongRowsProps & { song: Song; index: number; active: boolean }) {
  const { song, index, active, favourites } = props;
  const start = () => {
    if (!active) props.onPlayAt(index);
  };
  let lead: ReactNode;
  if (active) lead = <ZonePlayButton size="sm" />;
  else
    lead = (
      <>
        <span className="tabular-nums group-hover:hidden">{index + 1}</span>
        <Play aria-hidden className="hidden h-4 w-4 group-hover:block" />
      </>
    );
  return (
    <li
      data-song-id={song.id}
      data-active={active || undefined}
      className={clsx(
        SONG_COLUMNS,
        'group cursor-pointer rounded-md py-1.5 text-sm',
        active ? 'bg-raised text-accent' : 'text-ink hover:bg-raised',
      )}
      onClick={start}
    >
      <span className="flex items-center justify-center text-muted">
        {active ? (
          lead
        ) : (
          <button
            type="button"
            className="focus-ring flex items-center justify-center"
            aria-label={`${t.play} ${song.name}`}
            onClick={(e) => {
              e.stopPropagation();
              start();
            }}
          >
            {lead}
          </button>
        )}
      </span>
      <span className="flex min-w-0 items-center gap-3">
        <CachedImage
          path={props.imageOf?.(song) ?? song.image?.filePath}
          alt=""
          className="h-10 w-10 shrink-0 rounded"
        />
        <span className="flex min-w-0 flex-col">
          <span className="truncate font-medium">{song.name}</span>
          <span className="truncate text-xs text-muted sm:hidden">{artistsText(song.songArtists)}</span>
        </span>
      </span>
      <span className="hidden truncate text-muted sm:block" data-testid="song-artists">
        {artistsText(song.songArtists)}
      </span>
      <span className="hidden items-center sm:flex">
        {favourites && (
          <HeartButton
            what={song.name}
            filled={favourites.isFavouriteSong(song.id)}
            onToggle={() =>
              void (favourites.isFavouriteSong(song.id)
                ? favourites.handleDeleteSongFromFavourites(song)
                : favourites.handleAddSongToFavourites(song))
            }
          />
        )}
      </span>
      <span className="justify-self-end tabular-nums text-muted" data-testid="song-duration">
        {songDurationText(song.durationInSeconds)}
      </span>
      <span className="hidden sm:block">
        {props.onRemove ? (
          <button
            type="button"
            className="icon-btn focus-ring"
            aria-label={t.remove}
            title={t.remove}
            onClick={(e) => {
              e.stopPropagation();
              props.onRemove?.(song);
            }}
          >
            <X aria-hidden className="h-4 w-4" />
          </button>
        ) : (
          <SongOptions song={song} />
        )}
      </span>
    </li>
  );
}
