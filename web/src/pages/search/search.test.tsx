// The search page against the local service's search endpoint, through a
// proxy that can hold back one answer.
import { cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, inject, it, vi } from 'vitest';
import { freshPageEachTest } from '../../testing/freshPage';
import { startDelayingProxy, type DelayingProxy } from '../../testing/delayingProxy';
import { renderScreen } from '../../testing/screenHarness';
import { serviceControls } from '../../testing/serviceControls';

const origin = inject('localServiceOrigin');
const service = serviceControls(origin);
freshPageEachTest();

let proxy: DelayingProxy;
const HELD_QUERY = 'Lobby';

beforeEach(async () => {
  await service.reset();
  proxy = await startDelayingProxy(origin, (url) => url.searchParams.get('q') === HELD_QUERY, 1_500);
  vi.stubEnv('VITE_SEARCH_HOST', `${proxy.origin}/search`);
});
afterEach(async () => {
  cleanup();
  vi.unstubAllEnvs();
  await proxy.close();
});

const searches = () => proxy.seen.filter((url) => url.pathname.endsWith('/documents/search'));
const cards = () => [...document.querySelectorAll('[data-playlist-id]')].map((node) => node.textContent);

async function open() {
  const rendered = await renderScreen(service, { path: '/search', pattern: '/search', page: () => import('./index') });
  return { ...rendered, field: await screen.findByPlaceholderText('Search by playlist') };
}

describe('search page', () => {
  it('focuses the field and searches the playlists collection fifteen a page with the user key', async () => {
    const user = userEvent.setup();
    const { field } = await open();
    expect(document.activeElement).toBe(field);
    await user.type(field, 'Yoga');
    await waitFor(() => expect(cards()).toEqual(['Yoga Studio']));
    // The four searches go out at once, so they can reach the service in any order.
    await waitFor(() => expect(searches()).toHaveLength(4));
    const yoga = searches().find((url) => url.searchParams.get('q') === 'Yoga')!;
    expect(yoga.pathname).toBe('/search/collections/playlists/documents/search');
    expect(Object.fromEntries(yoga.searchParams)).toMatchObject({
      q: 'Yoga',
      query_by: 'name,genre,description,bpm,instrumentation,categoryNames,artistNames',
      query_by_weights: '3,2,2,2,2,2,1',
      per_page: '15',
      page: '1',
      prioritize_exact_match: 'false',
    });
    // One search per keystroke.
    expect(
      searches()
        .map((url) => url.searchParams.get('q'))
        .sort(),
    ).toEqual(['Y', 'Yo', 'Yog', 'Yoga']);
  });

  it('sends nothing for a blank query and shows no "No results found" for it', async () => {
    const user = userEvent.setup();
    const { field } = await open();
    await user.type(field, '   ');
    await new Promise((done) => setTimeout(done, 300));
    expect(searches()).toEqual([]);
    expect(screen.queryByText('No results found')).toBeNull();
  });

  it('says "No results found" for a query without hits', async () => {
    const user = userEvent.setup();
    const { field } = await open();
    await user.type(field, 'zqxj');
    expect(await screen.findByText('No results found')).toBeTruthy();
  });

  it('never lets a slow older answer replace a newer one', async () => {
    const user = userEvent.setup();
    const { field } = await open();
    await user.type(field, HELD_QUERY);
    await user.clear(field);
    await user.type(field, 'Yoga');
    await waitFor(() => expect(cards()).toEqual(['Yoga Studio']));
    await proxy.released;
    // The held answer ("Lobby Lounge") has reached the page by now.
    await new Promise((done) => setTimeout(done, 100));
    expect(cards()).toEqual(['Yoga Studio']);
    expect((field as HTMLInputElement).value).toBe('Yoga');
  });
});
