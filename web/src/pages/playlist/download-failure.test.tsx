// The playlist page tells why the native side gave up a download: the
// catalogue's recorded reason is said in plain words beside the download
// control, at once after the failed try and again when the page opens later.
import { cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { CATALOGUE_FILE, NOT_ENOUGH_SPACE } from '../../native/catalogue';
import { freshPageEachTest } from '../../testing/freshPage';
import { renderScreen } from '../../testing/screenHarness';
import { serviceControls } from '../../testing/serviceControls';
import { screenTexts } from '../../texts';

const service = serviceControls(inject('localServiceOrigin'));
const page = freshPageEachTest();
const PLAYLIST = 'playlist-02';

beforeEach(async () => {
  await service.reset();
});
afterEach(cleanup);

const open = () =>
  renderScreen(service, { path: `/playlist/${PLAYLIST}`, pattern: '/playlist/:id', page: () => import('./[id]') });

// The catalogue as the native side leaves it after a download it gave up.
function recordFailure(reason: string) {
  const catalogue = page.shell.files.get(CATALOGUE_FILE);
  const playlists = (catalogue?.get('playlists') ?? {}) as Record<string, Record<string, unknown>>;
  const { status: _dropped, ...entry } = playlists[PLAYLIST] ?? {};
  catalogue?.set('playlists', { ...playlists, [PLAYLIST]: { ...entry, failure: reason } });
}

describe('a playlist download the disk could not hold', () => {
  it('says so beside the control when the page opens, and the control is described by it', async () => {
    page.shell.savedFiles.set(CATALOGUE_FILE, {
      playlists: { [PLAYLIST]: { id: PLAYLIST, failure: NOT_ENOUGH_SPACE } },
    });
    await open();
    const said = await screen.findByText(screenTexts.downloadNoSpace);
    const control = screen.getByRole('button', { name: screenTexts.download });
    expect(control.getAttribute('aria-describedby')).toBe(said.id);
  });

  it.each([
    [NOT_ENOUGH_SPACE, screenTexts.downloadNoSpace],
    ['the server went away', screenTexts.downloadFailed],
  ])('a try that ends in "%s" says it at once, and a new try takes the words away', async (reason, words) => {
    const user = userEvent.setup();
    page.shell.answers.set('download_songs', () => {
      recordFailure(reason);
      return null;
    });
    await open();
    await user.click(await screen.findByRole('button', { name: screenTexts.download }));
    // In the control's line and in a toast.
    await waitFor(() => expect(screen.getAllByText(words).length).toBe(2), { timeout: 10_000 });
    expect(document.querySelector('[data-download-state=none]')).not.toBeNull();

    page.shell.answers.set('download_songs', () => new Promise(() => undefined));
    await user.click(screen.getByRole('button', { name: screenTexts.download }));
    await waitFor(() => expect(document.querySelector('[data-download-failure]')).toBeNull());
    expect(document.querySelector('[data-download-state=busy]')).not.toBeNull();
  });
});
