// The home page's carousel of popular playlists: one slide in view, looping,
// advancing every 4 s except under the pointer or on narrow windows.
import { useEffect } from 'react';
import useEmblaCarousel from 'embla-carousel-react';
import clsx from 'clsx';
import Autoplay from 'embla-carousel-autoplay';
import { ContextType, type Playlist } from '../../shared/records';
import { screenTexts as t } from '../../texts';
import { greetingText, longDurationText, totalSeconds } from '../rules/text-forms';
import { imageAddress } from '../../native/image-cache';
import { ListPlayButton } from './bits';
import { playlistSongsOf } from '../player/current-song';
import { isContext, useQueueData, useZoneConnection } from '../player/zone-hooks';
import { log } from '../../native/log';

export const CAROUSEL_DELAY_MS = 4_000;
// One height for the slides and for the space the home page keeps for them
// while they load, so that nothing under the carousel moves when it comes.
export const CAROUSEL_HEIGHT = 'h-64 md:h-[22rem]';

export function CarouselPlaceholder() {
  return (
    <div className={clsx(CAROUSEL_HEIGHT, 'rounded-xl bg-raised')} aria-hidden data-testid="carousel-placeholder" />
  );
}

export function Carousel({ playlists, firstName }: { playlists: Playlist[]; firstName?: string | null }) {
  const [viewport, embla] = useEmblaCarousel({ loop: true }, [
    Autoplay({
      delay: CAROUSEL_DELAY_MS,
      stopOnMouseEnter: true,
      stopOnInteraction: false,
      breakpoints: { '(max-width: 768px)': { active: false } },
    }),
  ]);
  // The page area can change size without the window doing so.
  useEffect(() => {
    const node = embla?.rootNode();
    if (!embla || !node) return;
    const observer = new ResizeObserver(() => embla.reInit());
    observer.observe(node);
    return () => observer.disconnect();
  }, [embla]);

  return (
    <section
      className="overflow-hidden rounded-xl"
      ref={viewport}
      aria-roledescription="carousel"
      data-testid="carousel"
    >
      <div className="flex">
        {playlists.map((playlist) => (
          <Slide key={playlist.id} playlist={playlist} firstName={firstName} />
        ))}
      </div>
    </section>
  );
}

function Slide({ playlist, firstName }: { playlist: Playlist; firstName?: string | null }) {
  const connection = useZoneConnection();
  const data = useQueueData();
  const songs = playlistSongsOf(playlist);
  const banner = imageAddress(playlist.bannerImage?.filePath ?? playlist.image?.filePath, 'screens');
  const current = isContext(data?.context, ContextType.PLAYLIST, playlist.id);
  const play = () =>
    Promise.resolve(connection?.queue.initPlaylist({ playlist })).catch((error: unknown) =>
      log.error('Could not play the playlist', error),
    );
  return (
    <div
      className={clsx(CAROUSEL_HEIGHT, 'relative min-w-0 shrink-0 grow-0 basis-full')}
      data-playlist-id={playlist.id}
    >
      {banner && <img src={banner} alt="" className="absolute inset-0 h-full w-full object-cover" />}
      <div className="absolute inset-0 bg-black/60" />
      <div className="relative flex h-full items-center gap-6 p-6 sm:p-10">
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <p className="text-sm text-muted">{greetingText(firstName)}</p>
          <h2 className="line-clamp-2 break-words text-2xl font-semibold text-ink sm:text-4xl" title={playlist.name}>
            {playlist.name}
          </h2>
          {songs.length > 0 && (
            <div className="flex items-center gap-3">
              <ListPlayButton current={current} onPlay={() => void play()} label={`${t.play} ${playlist.name}`} />
              <span className="text-sm text-ink">{longDurationText(totalSeconds(songs))}</span>
            </div>
          )}
        </div>
        {playlist.bannerImage?.filePath && (
          <img
            src={imageAddress(playlist.image?.filePath, 'screens')}
            alt=""
            className="hidden h-[270px] w-[270px] shrink-0 rounded-lg object-cover shadow-2xl md:block"
          />
        )}
      </div>
    </div>
  );
}
