// The settings page: storage usage and version from the native side (the
// stand-in shell answers here; the window tests use the real one), Advanced
// Mode, clearing storage, and deleting the account against the local service.
import { cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import { freshPageEachTest } from '../../testing/freshPage';
import { startDelayingProxy, type DelayingProxy } from '../../testing/delayingProxy';
import { renderScreen } from '../../testing/screenHarness';
import { serviceControls } from '../../testing/serviceControls';

const origin = inject('localServiceOrigin');
const page = freshPageEachTest();
let proxy: DelayingProxy;
let refuseDeletion = false;

beforeEach(async () => {
  refuseDeletion = false;
  proxy = await startDelayingProxy(
    origin,
    () => false,
    0,
    (method, url) =>
      refuseDeletion && method === 'POST' && url.pathname === '/api/v1/account/delete' ? 500 : undefined,
  );
  await serviceControls(origin).reset();
  page.shell.answers.set('plugin:app|version', '1.14.0');
  page.shell.answers.set('get_storage_usage', '1.25 GB');
});
afterEach(async () => {
  cleanup();
  await proxy.close();
});

const service = () => ({ ...serviceControls(origin), apiBase: `${proxy.origin}/api` });
const open = () => renderScreen(service(), { path: '/settings', pattern: '/settings', page: () => import('./index') });
const usage = () => screen.queryByTestId('storage-usage')?.textContent;
const later =
  <T,>(value: T, ms: number) =>
  () =>
    new Promise<T>((done) => setTimeout(() => done(value), ms));

describe('settings page', () => {
  it('shows the sections, the storage usage and the version', async () => {
    await open();
    for (const name of ['Audio', 'Storage', 'Account']) expect(screen.getByRole('region', { name })).toBeTruthy();
    await waitFor(() => expect(usage()).toBe('1.25 GB'));
    await waitFor(() => expect(screen.getByTestId('app-version').textContent).toBe('1.14.0'));
    expect(screen.getByText('Downloads:')).toBeTruthy();
  });

  it('shows the failure notice, not a size, when the native side could not count', async () => {
    page.shell.answers.set('get_storage_usage', 'Could not retrieve memory usage.');
    await open();
    expect(await screen.findByText('Could not retrieve memory usage.')).toBeTruthy();
    expect(usage()).toBe('0 GB');
  });

  it('shows the failure notice when the read fails', async () => {
    page.shell.failures.set('get_storage_usage', 'Failed to send command: channel closed');
    await open();
    expect(await screen.findByText('Could not retrieve memory usage.')).toBeTruthy();
    expect(usage()).toBe('0 GB');
  });

  it.each([
    [100, false],
    [900, true],
  ])('a read answering after %i ms shows the spinner: %s', async (ms, spinner) => {
    page.shell.answers.set('get_storage_usage', later('2 GB', ms));
    await open();
    let spun = false;
    await waitFor(
      () => {
        if (screen.queryByLabelText('Loading...')) spun = true;
        expect(usage()).toBe('2 GB');
      },
      { interval: 20, timeout: 3_000 },
    );
    expect(spun).toBe(spinner);
  });

  it('turns Advanced Speakers Mode on only when confirmed', async () => {
    const user = userEvent.setup();
    await open();
    const { useSettingsStore } = await import('../../stores/settingsStore');
    const toggle = screen.getByRole('switch');
    await user.click(toggle);
    let dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText(/allows you to use connect multiple zones/)).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(useSettingsStore.getState().advancedMode).toBe(false);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    await user.click(toggle);
    dialog = await screen.findByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(useSettingsStore.getState().advancedMode).toBe(true));
    await user.click(toggle);
    expect(within(await screen.findByRole('dialog')).getByText(/Disabling Advanced Speakers Mode/)).toBeTruthy();
  });

  it('clears the storage, reads the usage again and reloads the catalogue; a failure says so', async () => {
    const user = userEvent.setup();
    await open();
    await waitFor(() => expect(usage()).toBe('1.25 GB'));
    page.shell.answers.set('get_storage_usage', '0 B');
    await user.click(screen.getByRole('button', { name: 'Clear storage' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('This will erase all downloaded files in this device.')).toBeTruthy();
    expect(within(dialog).getByText('This action cannot be undone.')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(usage()).toBe('0 B'));
    expect(page.shell.commands().map((c) => c.cmd)).toEqual([
      'get_storage_usage',
      'clear_storage',
      'get_storage_usage',
    ]);

    page.shell.failures.set('clear_storage', 'Failed to send command: channel closed');
    await user.click(screen.getByRole('button', { name: 'Clear storage' }));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Confirm' }));
    expect(await screen.findByText('Could not delete downloaded files.')).toBeTruthy();
  });

  it('deletes the account and then signs out', async () => {
    const user = userEvent.setup();
    const { auth } = await open();
    const { appEvents } = await import('../../appEvents');
    const phases: unknown[] = [];
    appEvents.on('logout', (event) => phases.push(event));
    await user.click(screen.getByRole('button', { name: 'Delete Account' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('This will delete your account and all associated data.')).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(phases.length).toBeGreaterThan(0));
    const deletion = proxy.seen.find((url) => url.pathname === '/api/v1/account/delete');
    expect(deletion).toBeTruthy();
    // The account's user is gone at the service.
    expect(await serviceControls(origin).accepts(auth.accessToken, auth.id)).toBe(false);
  });

  it('stays signed in and says so when the deletion is refused', async () => {
    const user = userEvent.setup();
    refuseDeletion = true;
    await open();
    const { appEvents } = await import('../../appEvents');
    const phases: unknown[] = [];
    appEvents.on('logout', (event) => phases.push(event));
    await user.click(screen.getByRole('button', { name: 'Delete Account' }));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Confirm' }));
    expect(await screen.findByText('Could not delete your account. Please try again.')).toBeTruthy();
    expect(phases).toEqual([]);
    const { getUserAuthData } = await import('../../stores/auth');
    expect(await getUserAuthData()).not.toBeNull();
  });
});
