// The search client of the search page: the search server's protocol
// through its JavaScript client, with the user's own search key.
import { Client } from 'typesense';
import {
  PLAYLIST_SEARCH_QUERY_BY,
  PLAYLIST_SEARCH_WEIGHTS,
  SEARCH_COLLECTION,
  SEARCH_PER_PAGE,
  type PlaylistSearchDocument,
} from '../../shared/records';
import type { PageConfig } from '../../config';
import { isBlankQuery } from '../rules/search-rules';

export interface SearchPage {
  hits: PlaylistSearchDocument[];
  found: number;
  page: number;
}

export interface PlaylistSearch {
  search(query: string, page: number): Promise<SearchPage>;
}

export function createPlaylistSearch(server: PageConfig['TYPESENSE'], apiKey: string): PlaylistSearch {
  const client = new Client({
    nodes: [{ host: server.HOST, port: server.PORT, protocol: server.TLS ? 'https' : 'http', path: server.PATH }],
    apiKey,
    sendApiKeyAsQueryParam: false,
    connectionTimeoutSeconds: 10,
    numRetries: 0,
  });
  return {
    async search(query, page) {
      // A blank query is answered here, with nothing found, and never sent.
      if (isBlankQuery(query)) return { hits: [], found: 0, page };
      const answer = await client.collections<PlaylistSearchDocument>(SEARCH_COLLECTION).documents().search({
        q: query,
        query_by: PLAYLIST_SEARCH_QUERY_BY,
        query_by_weights: PLAYLIST_SEARCH_WEIGHTS,
        per_page: SEARCH_PER_PAGE,
        page,
        prioritize_exact_match: false,
      });
      return {
        hits: (answer.hits ?? []).map((hit) => hit.document),
        found: answer.found ?? 0,
        page,
      };
    },
  };
}
