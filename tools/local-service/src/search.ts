// Full-text search over the playlists, answering in the search server's
// format (collection "playlists"). MiniSearch does the indexing and ranking;
// the fields searched and their weights come with each query.

import MiniSearch, { type SearchOptions } from 'minisearch';
import type { PlaylistSearchDocument, SearchResponse } from '../../../web/src/shared/records';
import type { Store } from './store';

export const SEARCH_FIELDS = [
  'name',
  'genre',
  'description',
  'bpm',
  'instrumentation',
  'categoryNames',
  'artistNames',
] as const;
type SearchField = (typeof SEARCH_FIELDS)[number];

export class SearchQueryError extends Error {}

export interface SearchQuery {
  q: string;
  queryBy: string;
  weights?: string;
  page: number;
  perPage: number;
}

function parseFields(queryBy: string): SearchField[] {
  const fields = queryBy.split(',').map((f) => f.trim());
  for (const field of fields) {
    if (!(SEARCH_FIELDS as readonly string[]).includes(field)) {
      throw new SearchQueryError(`Could not find a field named \`${field}\` in the schema.`);
    }
  }
  return fields as SearchField[];
}

function parseWeights(weights: string | undefined, count: number): number[] {
  if (weights === undefined || weights.trim() === '') return Array<number>(count).fill(1);
  const parts = weights.split(',').map((w) => Number(w.trim()));
  if (parts.length !== count) {
    throw new SearchQueryError('Number of weights in `query_by_weights` does not match number of `query_by` fields.');
  }
  if (parts.some((w) => !Number.isInteger(w) || w < 0 || w > 127)) {
    throw new SearchQueryError('Weights in `query_by_weights` must be whole numbers from 0 to 127.');
  }
  return parts;
}

export class PlaylistSearch {
  private index!: MiniSearch<PlaylistSearchDocument>;
  private documents = new Map<string, PlaylistSearchDocument>();

  constructor(private readonly store: Store) {
    this.rebuild();
  }

  /** Reads the playlists again (after a reset). */
  rebuild(): void {
    this.documents.clear();
    for (const playlist of this.store.allPlaylists()) {
      const artistNames = new Set<string>();
      for (const entry of playlist.song_playlists) {
        for (const { artist } of entry.song.songArtists) artistNames.add(artist.name);
      }
      this.documents.set(playlist.id, {
        id: playlist.id,
        name: playlist.name,
        genre: playlist.genre,
        description: playlist.description,
        bpm: playlist.bpm,
        instrumentation: playlist.instrumentation,
        categoryNames: this.store.categoryNamesOfPlaylist(playlist.id),
        artistNames: [...artistNames],
        imageUrl: playlist.image?.filePath ?? '',
      });
    }
    this.index = new MiniSearch<PlaylistSearchDocument>({
      fields: [...SEARCH_FIELDS],
      extractField: (doc, field) => {
        const value = (doc as unknown as Record<string, unknown>)[field];
        return Array.isArray(value)
          ? value.join(' ')
          : typeof value === 'string'
            ? value
            : String((value as number | undefined) ?? '');
      },
    });
    this.index.addAll([...this.documents.values()]);
  }

  search(query: SearchQuery): SearchResponse<PlaylistSearchDocument> {
    const started = process.hrtime.bigint();
    const fields = parseFields(query.queryBy);
    const weights = parseWeights(query.weights, fields.length);
    const q = query.q.trim();
    let ids: { id: string; score: number }[];
    if (q === '*') {
      ids = [...this.documents.values()]
        .sort((a, b) => a.name.localeCompare(b.name))
        .map((d) => ({ id: d.id, score: 0 }));
    } else {
      const options: SearchOptions = {
        fields,
        boost: Object.fromEntries(fields.map((f, i) => [f, weights[i]])),
        prefix: true,
        fuzzy: (term) => (term.length > 4 ? 0.2 : 0),
        combineWith: 'AND',
      };
      let results = this.index.search(q, options);
      // Like the search server, fall back to matching any word when all of them find nothing.
      if (results.length === 0) results = this.index.search(q, { ...options, combineWith: 'OR' });
      // Equal scores keep a fixed order.
      ids = results
        .map((r) => ({ id: String(r.id), score: r.score }))
        .sort((a, b) => b.score - a.score || a.id.localeCompare(b.id));
    }
    const start = (query.page - 1) * query.perPage;
    const hits = ids.slice(start, start + query.perPage).map(({ id, score }) => ({
      document: this.documents.get(id)!,
      text_match: Math.round(score * 1000),
      highlights: [],
    }));
    return {
      found: ids.length,
      out_of: this.documents.size,
      page: query.page,
      search_time_ms: Number((process.hrtime.bigint() - started) / 1_000_000n),
      hits,
    };
  }
}
