// Search in the search server's protocol: field weights decide the order,
// paging covers every hit once, and only a user's own key is accepted.

import { beforeAll, describe, expect, it } from 'vitest';
import {
  PLAYLIST_SEARCH_QUERY_BY,
  PLAYLIST_SEARCH_WEIGHTS,
  SEARCH_API_KEY_HEADER,
  SEARCH_PER_PAGE,
  type PlaylistSearchDocument,
  type SearchKeyResponse,
  type SearchResponse,
} from '../../../web/src/shared/records';
import { call, signIn } from './harness';
import { serviceForFile } from './per-file';

const service = serviceForFile();
let key: string;

beforeAll(async () => {
  const demo = await signIn(service);
  const answer = await call<SearchKeyResponse>(`${service.api}/v1/typesense/api-key/user/${demo.id}`, {
    token: demo.accessToken,
  });
  key = answer.body.apiKey;
});

interface Query {
  q: string;
  query_by?: string;
  query_by_weights?: string;
  per_page?: number;
  page?: number;
}

async function search(query: Query, apiKey: string | null = key) {
  const params = new URLSearchParams({
    q: query.q,
    query_by: query.query_by ?? PLAYLIST_SEARCH_QUERY_BY,
    query_by_weights: query.query_by_weights ?? PLAYLIST_SEARCH_WEIGHTS,
    per_page: String(query.per_page ?? SEARCH_PER_PAGE),
    page: String(query.page ?? 1),
    prioritize_exact_match: 'false',
  });
  const headers: Record<string, string> = {};
  if (apiKey !== null) headers[SEARCH_API_KEY_HEADER] = apiKey;
  return call<SearchResponse<PlaylistSearchDocument> & { message?: string }>(
    `${service.origin}/search/collections/playlists/documents/search?${params.toString()}`,
    { headers },
  );
}

const ids = (answer: SearchResponse<PlaylistSearchDocument>) => answer.hits.map((h) => h.document.id);

describe('search', () => {
  it('ranks a match in a heavier field first, and the weights change the order', async () => {
    // "rest": the name of Deep Rest (03), the category "Self-Guided Rest" of Ocean Breathing (07) and Night Shift (12).
    const byName = await search({ q: 'rest' });
    expect(byName.status).toBe(200);
    expect(byName.body.found).toBe(3);
    expect(ids(byName.body)[0]).toBe('playlist-03');
    expect(new Set(ids(byName.body))).toEqual(new Set(['playlist-03', 'playlist-07', 'playlist-12']));

    const byCategory = await search({ q: 'rest', query_by_weights: '1,2,2,2,2,9,1' });
    expect(ids(byCategory.body)[2]).toBe('playlist-03');
  });

  it('answers the fields the page reads', async () => {
    const answer = await search({ q: 'lounge' });
    expect(answer.body).toMatchObject({ found: expect.any(Number), page: 1, out_of: 13 });
    const doc = answer.body.hits[0].document;
    expect(doc).toMatchObject({
      id: 'playlist-02',
      name: 'Lobby Lounge',
      genre: 'Lounge',
      imageUrl: 'images/playlist-playlist-02.png',
      categoryNames: ['Calm Arrivals'],
    });
    expect(doc.artistNames.length).toBeGreaterThan(0);
  });

  it('finds by prefix, by artist and with a typo', async () => {
    expect(ids((await search({ q: 'oce' })).body)).toContain('playlist-07');
    const byArtist = await search({ q: 'Salt Flats', query_by: 'artistNames', query_by_weights: '1' });
    expect(byArtist.body.found).toBeGreaterThan(0);
    expect(ids((await search({ q: 'terrase' })).body)).toContain('playlist-04');
    expect((await search({ q: 'zzzzqqq' })).body).toMatchObject({ found: 0, hits: [] });
  });

  it('pages through every hit once', async () => {
    const all = await search({ q: '*', per_page: 15 });
    expect(all.body.found).toBe(13);
    const seen: string[] = [];
    for (let page = 1; page <= 3; page++) {
      const answer = await search({ q: '*', per_page: 5, page });
      expect(answer.body.page).toBe(page);
      expect(answer.body.found).toBe(13);
      seen.push(...ids(answer.body));
    }
    expect(seen).toEqual(ids(all.body));
    expect((await search({ q: '*', per_page: 5, page: 4 })).body.hits).toEqual([]);
  });

  it.each([
    ['no key', null, 401],
    ['a made-up key', 'dXNlci1kZW1v.0000000000000000000000000000000000000000000000000000000000000000', 401],
  ])('refuses a search with %s', async (_, apiKey, status) => {
    const answer = await search({ q: 'rest' }, apiKey);
    expect(answer.status).toBe(status);
    expect(answer.body.message).toMatch(/api-key/);
  });

  it.each([
    [{ q: 'rest', query_by: 'name,colour', query_by_weights: '1,1' }, /field named `colour`/],
    [{ q: 'rest', query_by_weights: '3,2' }, /Number of weights/],
    [{ q: 'rest', per_page: 0 }, /per_page/],
  ])('refuses the bad query %j with 400', async (query, message) => {
    const answer = await search(query);
    expect(answer.status).toBe(400);
    expect(answer.body.message).toMatch(message);
  });

  it('answers 404 for another collection', async () => {
    const answer = await call<{ message: string }>(
      `${service.origin}/search/collections/songs/documents/search?q=a&query_by=name`,
      { headers: { [SEARCH_API_KEY_HEADER]: key } },
    );
    expect(answer.status).toBe(404);
  });
});
