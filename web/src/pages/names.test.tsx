// Every element of every route that the keyboard can reach has a name a
// screen reader can read (the accessible-name computation of the W3C, as
// dom-accessibility-api implements it): each page rendered with the player
// bar and the zone picker around it, as in the player layout, against the
// local service.
import { cleanup, screen, waitFor } from '@testing-library/react';
import { computeAccessibleName } from 'dom-accessibility-api';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { ComponentType } from 'react';
import { freshPageEachTest } from '../testing/freshPage';
import { renderScreen } from '../testing/screenHarness';
import { serviceControls } from '../testing/serviceControls';

const origin = inject('localServiceOrigin');
const service = serviceControls(origin);
freshPageEachTest();
const ZONE = 'zone-reception';

beforeEach(async () => {
  await service.reset();
});
afterEach(() => cleanup());

const TABBABLE = 'a[href], button, input, select, textarea, [tabindex], [role=slider], [contenteditable=true]';

// The toasts are left out: a toast is a focusable list item that its live
// region reads out as it comes (its look and wording belong to the toasts).
function unnamed(): string[] {
  return [...document.querySelectorAll<HTMLElement>(TABBABLE)]
    .filter((node) => !(node as HTMLButtonElement).disabled && node.tabIndex >= 0)
    .filter((node) => !node.closest('[data-sonner-toaster]'))
    .filter((node) => computeAccessibleName(node).trim() === '')
    .map((node) => node.outerHTML.slice(0, 240));
}

async function withPlayer(main: () => Promise<{ default: ComponentType }>) {
  const { ZoneSelectorRoot } = await import('../components/ZoneSelector');
  const { PlayerBar, SkipToPlayer } = await import('../components/player/PlayerBar');
  const Main = (await main()).default;
  return {
    default: function Screen() {
      return (
        <ZoneSelectorRoot>
          <SkipToPlayer />
          <Main />
          <PlayerBar />
        </ZoneSelectorRoot>
      );
    },
  };
}

const ROUTES: Array<[string, string, () => Promise<{ default: ComponentType }>, string]> = [
  ['/', '/', () => import('./(home)/index'), 'All soundscapes'],
  ['/search', '/search', () => import('./search/index'), 'Categories'],
  ['/favourites', '/favourites', () => import('./favourites/index'), 'Songs'],
  ['/downloaded', '/downloaded', () => import('./downloaded/index'), 'Playlists'],
  ['/queue', '/queue', () => import('./queue/index'), 'There are no songs in your queue yet'],
  ['/zones', '/zones', () => import('./zones/index'), 'New Zone'],
  ['/zones/selection', '/zones/selection', () => import('./zones/selection/index'), 'Manage your zones'],
  ['/settings', '/settings', () => import('./settings/index'), 'Clear storage'],
  ['/playlist/playlist-01', '/playlist/:id', () => import('./playlist/[id]'), 'Spa Morning'],
  ['/category/category-01', '/category/:id', () => import('./category/[id]'), 'Songs'],
  ['/sign-in', '/sign-in', () => import('./(auth)/sign-in/index'), 'Email address'],
  [
    '/no-such-page',
    '*',
    () => import('../components/NotFound').then((m) => ({ default: m.NotFound })),
    '404 | Not Found',
  ],
];

describe('names of focusable elements', () => {
  it.each(ROUTES)(
    '%s',
    async (path, pattern, page, shown) => {
      await renderScreen(service, { path, pattern, page: () => withPlayer(page), zoneId: ZONE });
      expect((await screen.findAllByText(shown, {}, { timeout: 15_000 })).length).toBeGreaterThan(0);
      await waitFor(() => expect(document.querySelector('[role=status] .animate-spin')).toBeNull(), {
        timeout: 15_000,
      });
      expect(document.querySelectorAll(TABBABLE).length).toBeGreaterThan(3);
      expect(unnamed()).toEqual([]);
    },
    60_000,
  );
});
