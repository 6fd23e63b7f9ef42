// Favourites against the local service: hearts on the playlist page, the
// favourites page, and a refused change put back.
import { cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { AuthResponse } from '../../shared/records';
import { freshPageEachTest } from '../../testing/freshPage';
import { renderScreen } from '../../testing/screenHarness';
import { serviceControls } from '../../testing/serviceControls';

const service = serviceControls(inject('localServiceOrigin'));
freshPageEachTest();

beforeEach(async () => {
  await service.reset();
});
afterEach(cleanup);

async function rest(auth: AuthResponse, method: string, path: string, body?: unknown) {
  const answer = await fetch(`${service.apiBase}${path}`, {
    method,
    headers: { Authorization: `Bearer ${auth.accessToken}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await answer.text();
  return text ? JSON.parse(text) : null;
}

const row = (songId: string) => document.querySelector(`[data-song-id="${songId}"]`) as HTMLElement;

describe('favourites', () => {
  it('hearts a playlist and a song on the playlist page; both show on the favourites page', async () => {
    const user = userEvent.setup();
    const { auth } = await renderScreen(service, {
      path: '/playlist/playlist-02',
      pattern: '/playlist/:id',
      page: () => import('../playlist/[id]'),
    });
    await screen.findByRole('heading', { name: 'Lobby Lounge' });
    // The seeded favourite song-11 shows its filled heart once the favourites are read.
    await waitFor(() => expect(within(row('song-11')).getByRole('button', { pressed: true })).toBeTruthy());
    const songName = within(row('song-05')).getAllByText(/./)[1].textContent;
    await user.click(screen.getByRole('button', { name: 'Favourite' }));
    await user.click(within(row('song-05')).getByRole('button', { name: /^Favourite: / }));
    await waitFor(async () => {
      const playlists = (await rest(auth, 'GET', `/v1/user/${auth.id}/favorites/playlists`)) as {
        playlistId: string;
      }[];
      const songs = (await rest(auth, 'GET', `/v1/user/${auth.id}/favorites/songs`)) as { songId: string }[];
      expect(playlists.map((p) => p.playlistId).sort()).toEqual(['playlist-01', 'playlist-02', 'playlist-03']);
      expect(songs.map((s) => s.songId).sort()).toEqual(['song-03', 'song-05', 'song-11', 'song-19']);
    });
    expect(screen.getByRole('button', { name: 'Remove from favourites' }).getAttribute('aria-pressed')).toBe('true');
    cleanup();

    await renderScreen(service, { path: '/favourites', pattern: '/favourites', page: () => import('./index') });
    await screen.findByRole('heading', { name: 'Favorites' });
    await waitFor(() => expect(document.querySelector('[data-playlist-id="playlist-02"]')).not.toBeNull());
    expect(within(screen.getByTestId('favourite-songs')).getByText(songName)).toBeTruthy();
    expect(within(screen.getByTestId('favourite-songs')).getByText(/^4 Songs/)).toBeTruthy();
  });

  it('puts a refused removal back and says why', async () => {
    const user = userEvent.setup();
    const { auth } = await renderScreen(service, {
      path: '/playlist/playlist-01',
      pattern: '/playlist/:id',
      page: () => import('../playlist/[id]'),
    });
    await screen.findByRole('heading', { name: 'Spa Morning' });
    const heart = () => within(row('song-03')).getByRole('button', { pressed: true });
    await waitFor(() => expect(heart()).toBeTruthy());
    // Another device of the same user removes it first.
    await rest(auth, 'DELETE', `/v1/user/${auth.id}/favorites/songs/song-03`);
    await user.click(heart());
    expect(await screen.findByText(/not found/i)).toBeTruthy();
    await waitFor(() => expect(heart().getAttribute('aria-pressed')).toBe('true'));
  });

  it('shows the empty texts without favourites', async () => {
    const staff = { email: 'staff@velmora.test', password: 'velmora-demo' };
    const signedIn = await service.signIn(staff);
    for (const song of (await rest(signedIn, 'GET', `/v1/user/${signedIn.id}/favorites/songs`)) as {
      songId: string;
    }[]) {
      await rest(signedIn, 'DELETE', `/v1/user/${signedIn.id}/favorites/songs/${song.songId}`);
    }
    await renderScreen(service, {
      path: '/favourites',
      pattern: '/favourites',
      page: () => import('./index'),
      user: staff,
    });
    expect(await screen.findByText('No favorited playlists yet')).toBeTruthy();
    expect(screen.getByText('Click the heart icon to favorite a playlist')).toBeTruthy();
    expect(screen.getByText('No favorited songs yet')).toBeTruthy();
    expect(screen.getByText('Click the heart icon to favorite a song')).toBeTruthy();
  });
});
