// Search: playlists found by the search server, fifteen a page, and the
// category row below them.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Loader2, Search } from 'lucide-react';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { categoriesQuery } from '../../api/queries';
import { config } from '../../config';
import { trackEvent } from '../../auth/analytics-service';
import { failureTexts as f, screenTexts as t } from '../../texts';
import { Failed, QueryStates } from '../../components/ScreenStates';
import { failureText } from '../../components/failures';
import { CategoryRow } from '../../components/catalogue/CategoryRow';
import { PlaylistCard, PlaylistGrid } from '../../components/catalogue/PlaylistCard';
import { createPlaylistSearch, type SearchPage } from '../../components/catalogue/search-client';
import { LatestOnly, hasMoreHits, noResultsShown } from '../../components/rules/search-rules';
import { SEARCH_PER_PAGE } from '../../shared/records';
import { log } from '../../native/log';

export const REPORT_DEBOUNCE_MS = 500;

// The search server's client, made once its key is read; a key that cannot
// be read is a failure the screen shows, never an endless spinner.
function useSearchClient() {
  const { client, userId } = useVelMoraContext();
  const key = useQuery({
    queryKey: ['searchKey', userId],
    queryFn: async () => {
      const answer = (await client.typesense.getApiKey(userId)) as { apiKey?: unknown } | null;
      if (typeof answer?.apiKey !== 'string' || answer.apiKey === '')
        throw new Error('The search key answer has no key');
      return createPlaylistSearch(config.TYPESENSE, answer.apiKey);
    },
    enabled: userId !== '' && config.TYPESENSE.HOST !== '' && config.ENV !== '',
    staleTime: Infinity,
  });
  useEffect(() => {
    if (key.error) log.error('Could not read the search key', key.error);
  }, [key.error]);
  return key;
}

// Of several answered searches within the debounce time only the last is reported.
function useResultsReport() {
  const timer = useRef<number>();
  useEffect(() => () => window.clearTimeout(timer.current), []);
  return (query: string, answer: SearchPage) => {
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(
      () =>
        trackEvent('search_results_viewed', {
          searchQuery: query,
          numSearchResults: answer.hits.length,
          queryLength: query.length,
        }),
      REPORT_DEBOUNCE_MS,
    );
  };
}

export default function SearchPage() {
  const { client } = useVelMoraContext();
  const searchKey = useSearchClient();
  const search = searchKey.data;
  const [failure, setFailure] = useState<unknown>(null);
  const report = useResultsReport();
  const gate = useMemo(() => new LatestOnly(), []);
  const [query, setQuery] = useState('');
  const [pages, setPages] = useState<SearchPage[]>([]);
  const [running, setRunning] = useState(false);
  const [finished, setFinished] = useState(false);
  const marker = useRef<HTMLDivElement>(null);
  const categories = useQuery(categoriesQuery(client));

  // Runs one search; only the answer to the latest one is ever shown.
  const run = async (text: string, page: number) => {
    if (!search) return;
    const ticket = gate.begin();
    setRunning(true);
    setFailure(null);
    if (page === 1) setFinished(false);
    try {
      const answer = await search.search(text, page);
      if (!gate.isLatest(ticket)) return;
      setPages((before) => (page === 1 ? [answer] : [...before, answer]));
      setFinished(true);
      if (text.trim() !== '') report(text, answer);
    } catch (error) {
      if (gate.isLatest(ticket)) {
        log.error('Search failed', error);
        setFailure(error);
      }
    } finally {
      if (gate.isLatest(ticket)) setRunning(false);
    }
  };

  const hits = pages.flatMap((page) => page.hits);
  const found = pages[0]?.found ?? 0;
  const more = hasMoreHits(found, pages.length, SEARCH_PER_PAGE);

  useEffect(() => {
    const node = marker.current;
    if (!node || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && more && !running) void run(query, pages.length + 1);
      },
      { threshold: 0.1 },
    );
    observer.observe(node);
    return () => observer.disconnect();
  });

  if (!search) {
    return (
      <QueryStates query={searchKey} failed={f.searchFailed}>
        {() => null}
      </QueryStates>
    );
  }
  return (
    <div className="flex flex-col gap-6 p-4 sm:p-6">
      <h1 className="sr-only">{t.searchLabel}</h1>
      <label className="relative block max-w-xl">
        <span className="sr-only">{t.searchLabel}</span>
        <Search
          aria-hidden
          className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted"
        />
        <input
          type="search"
          autoFocus
          className="input w-full pl-9"
          placeholder={t.searchPlaceholder}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            void run(event.target.value, 1);
          }}
        />
      </label>
      {failure !== null && (
        <Failed message={f.searchFailed} detail={failureText(failure)} onRetry={() => run(query, 1)} />
      )}
      {running && hits.length === 0 && (
        <Loader2 aria-label={t.loadingEllipsis} className="h-5 w-5 animate-spin text-muted" />
      )}
      {noResultsShown(query, finished && !running, hits.length) && <p className="text-sm text-muted">{t.noResults}</p>}
      {hits.length > 0 && (
        <PlaylistGrid>
          {hits.map((hit) => (
            <PlaylistCard key={hit.id} playlist={{ id: hit.id, name: hit.name, imageUrl: hit.imageUrl }} />
          ))}
        </PlaylistGrid>
      )}
      <div ref={marker} className="h-px" data-testid="search-marker" />
      {(categories.data?.length ?? 0) > 0 && <CategoryRow categories={categories.data!} />}
    </div>
  );
}
