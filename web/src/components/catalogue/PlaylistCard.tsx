// A playlist card: a link to the playlist with its image and name, and a
// play button on hover (the zone's own button while the zone plays it).
import type { ReactNode } from 'react';
import { Link } from 'react-router-dom';
import { Play } from 'lucide-react';
import { useQueryClient } from '@tanstack/react-query';
import clsx from 'clsx';
import { ContextType, type Playlist } from '../../shared/records';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { screenTexts as t } from '../../texts';
import { imageAddress } from '../../native/image-cache';
import { ZonePlayButton } from '../player/ZonePlayButton';
import { isContext, useQueueData, useZoneConnection } from '../player/zone-hooks';
import { playlistQuery } from '../../api/queries';
import { log } from '../../native/log';

export function PlayOverlay({ active, onPlay, name }: { active: boolean; onPlay: () => void; name: string }) {
  if (active) return <ZonePlayButton className="absolute bottom-2 right-2 shadow-lg" />;
  return (
    <button
      type="button"
      aria-label={`${t.play} ${name}`}
      title={t.play}
      onClick={(event) => {
        event.preventDefault();
        event.stopPropagation();
        onPlay();
      }}
      className="focus-ring absolute bottom-2 right-2 inline-flex h-10 w-10 items-center justify-center rounded-full bg-accent text-surface opacity-0 shadow-lg transition-opacity focus-visible:opacity-100 group-hover:opacity-100"
    >
      <Play aria-hidden className="h-4 w-4 translate-x-px" />
    </button>
  );
}

export function CardFrame(props: {
  to?: string;
  image: ReactNode;
  name: string;
  overlay?: ReactNode;
  disabled?: boolean;
  id: string;
}) {
  const body = (
    <>
      <div className="relative aspect-square w-full overflow-hidden rounded-lg bg-raised">
        {props.image}
        {props.overlay}
      </div>
      <span className="mt-2 block truncate text-sm text-ink">{props.name}</span>
    </>
  );
  const classes = clsx(
    'group block min-w-0 rounded-lg p-2',
    props.disabled ? 'cursor-not-allowed opacity-40' : 'hover:bg-raised',
  );
  return props.to && !props.disabled ? (
    <Link to={props.to} className={clsx(classes, 'focus-ring')} data-playlist-id={props.id}>
      {body}
    </Link>
  ) : (
    <div className={classes} aria-disabled={props.disabled || undefined} data-playlist-id={props.id}>
      {body}
    </div>
  );
}

export function PlaylistCard({
  playlist,
}: {
  playlist: Pick<Playlist, 'id' | 'name'> & { imageUrl?: string; image?: Playlist['image'] };
}) {
  const { client } = useVelMoraContext();
  const queryClient = useQueryClient();
  const connection = useZoneConnection();
  const data = useQueueData();
  const active = isContext(data?.context, ContextType.PLAYLIST, playlist.id);
  // A search hit names its cover by a path on the image host, as records do.
  const source = imageAddress(playlist.imageUrl || playlist.image?.filePath, 'screens');

  const play = async () => {
    try {
      const full = await queryClient.fetchQuery(playlistQuery(client, playlist.id, false));
      await connection?.queue.initPlaylist({ playlist: full });
    } catch (error) {
      log.error('Could not play the playlist', error);
    }
  };

  return (
    <CardFrame
      id={playlist.id}
      to={`/playlist/${playlist.id}`}
      name={playlist.name}
      image={source ? <img src={source} alt="" className="h-full w-full object-cover" loading="lazy" /> : null}
      overlay={<PlayOverlay active={active} name={playlist.name} onPlay={() => void play()} />}
    />
  );
}

export function PlaylistGrid({ children }: { children: ReactNode }) {
  return <div className="grid grid-cols-2 gap-2 sm:grid-cols-3 lg:grid-cols-5">{children}</div>;
}
