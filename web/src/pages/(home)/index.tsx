// Home: the carousel of popular playlists, the category rows and the endless
// grid of all soundscapes.
import { useEffect, useRef } from 'react';
import { useInfiniteQuery, useQueries, useQuery } from '@tanstack/react-query';
import { Loader2 } from 'lucide-react';
import type { Playlist } from '../../shared/records';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { useUser } from '../../auth/UserProvider';
import { useShuffledOnce } from '../../components/catalogue/useShuffledOnce';
import { failureTexts as f, screenTexts as t } from '../../texts';
import { Failed } from '../../components/ScreenStates';
import { failureText } from '../../components/failures';
import { Carousel, CarouselPlaceholder } from '../../components/catalogue/Carousel';
import { CategoryRow } from '../../components/catalogue/CategoryRow';
import { PlaylistCard, PlaylistGrid } from '../../components/catalogue/PlaylistCard';
import { categoriesQuery, newPlaylistsQuery, playlistQuery, popularPlaylistsQuery } from '../../api/queries';
import { categoryRows, nextGridPage } from '../../components/rules/catalogue-rules';

// The popular playlists in a random order, and whether they are still on
// their way (the carousel's space is kept meanwhile).
function usePopularPlaylists(): { playlists: Playlist[]; loading: boolean; error: unknown; retry: () => unknown } {
  const { client } = useVelMoraContext();
  const popular = useQuery(popularPlaylistsQuery(client));
  const details = useQueries({
    queries: (popular.data ?? []).map((playlist) => playlistQuery(client, playlist.id, false)),
  });
  // A new order is drawn once per data load, not on every render.
  const loadKey = details.map((d) => (d.data ? `${d.data.id}@${d.dataUpdatedAt}` : '')).join('|');
  const playlists = useShuffledOnce(
    details.flatMap((d) => (d.data ? [d.data] : [])),
    loadKey,
  );
  const loading = popular.isPending || (playlists.length === 0 && details.some((d) => d.isPending));
  return { playlists, loading, error: popular.error, retry: popular.refetch };
}

function AllSoundscapes() {
  const { client } = useVelMoraContext();
  const marker = useRef<HTMLDivElement>(null);
  const grid = useInfiniteQuery(newPlaylistsQuery(client, nextGridPage));
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = grid;
  useEffect(() => {
    const node = marker.current;
    if (!node || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting) && hasNextPage && !isFetchingNextPage) void fetchNextPage();
    });
    observer.observe(node);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage]);

  const playlists = grid.data?.pages.flat() ?? [];
  if (grid.error && playlists.length === 0) {
    return <Failed message={f.screenFailed} detail={failureText(grid.error)} onRetry={grid.refetch} />;
  }
  return (
    <section aria-label={t.allSoundscapes}>
      <h2 className="mb-3 text-lg font-semibold text-ink">{t.allSoundscapes}</h2>
      <PlaylistGrid>
        {playlists.map((playlist) => (
          <PlaylistCard key={playlist.id} playlist={playlist} />
        ))}
      </PlaylistGrid>
      <div ref={marker} className="h-px" data-testid="grid-marker" />
      {(grid.isFetching || isFetchingNextPage) && (
        <p className="flex items-center justify-center gap-2 p-4 text-sm text-muted" role="status">
          <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
          {t.loadingEllipsis}
        </p>
      )}
    </section>
  );
}

export default function HomePage() {
  const { client } = useVelMoraContext();
  const { user } = useUser();
  const carousel = usePopularPlaylists();
  const categories = useQuery(categoriesQuery(client));
  const rows = categoryRows(categories.data ?? []);
  // The grid below says for itself when it cannot load.
  const failure = carousel.error ?? (categories.data ? null : categories.error);
  return (
    <div className="flex flex-col gap-8 p-4 sm:p-6">
      <h1 className="sr-only">{t.home}</h1>
      {failure !== null && (
        <Failed
          message={f.screenFailed}
          detail={failureText(failure)}
          onRetry={() => Promise.all([carousel.retry(), categories.refetch()])}
        />
      )}
      {carousel.playlists.length > 0 ? (
        <Carousel playlists={carousel.playlists} firstName={user?.firstName} />
      ) : (
        carousel.loading && <CarouselPlaceholder />
      )}
      {rows.map((row) => (
        <CategoryRow key={row.title} title={row.title} categories={row.categories} />
      ))}
      <AllSoundscapes />
    </div>
  );
}
