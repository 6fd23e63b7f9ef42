import { describe, expect, it, vi } from 'vitest';
import { freshPageEachTest } from '../testing/freshPage';
import { shellLogLines } from '../testing/logLines';

const page = freshPageEachTest();

const STATE = 'state-store.json';
const CATALOGUE = 'downloaded_songs.json';
const answer = {
  id: 'u1',
  accessToken: 'a1',
  refreshToken: 'r1',
  accountId: 'acc',
  userType: 4,
  email: 'x@y',
} as const;

async function signedInPage() {
  page.shell.savedFiles.set(STATE, {
    auth: { accessToken: 'a0', refreshToken: 'r0', userId: 'u1', accountId: 'acc', userType: 4 },
    'settings-store': { state: { advancedMode: true }, version: 0 },
    'zone-store': { state: { selected: { id: 'z1', name: 'Bar' } }, version: 0 },
    'z1-zoneState': { version: 5 },
    'z1-trackedDevices': ['d'],
    'z1-trackedDevices-d': { deviceId: 'd', lastCommunicationTime: 1 },
  });
  page.shell.savedFiles.set(CATALOGUE, { playlists: { p: { status: 'downloaded' } }, songs: { s: ['p'] } });
  localStorage.setItem('defaultZoneId', 'z1');
  localStorage.setItem('deviceName', 'Front desk');
  const session = await import('./session');
  const { useZoneStore } = await import('./zoneStore');
  const { useSettingsStore } = await import('./settingsStore');
  const { whenHydrated } = await import('./hydration');
  const { createZoneStorageAdapter } = await import('./zoneStorage');
  const { appEvents } = await import('../appEvents');
  await whenHydrated(useZoneStore);
  await whenHydrated(useSettingsStore);
  return { session, useZoneStore, useSettingsStore, createZoneStorageAdapter, appEvents };
}

describe('the auth record', () => {
  it('is built from the answer, the user id arriving as id', async () => {
    const { setAuthUserData, getUserAuthData } = await import('./auth');
    await expect(getUserAuthData()).resolves.toBeNull();
    await setAuthUserData(answer);
    await expect(getUserAuthData()).resolves.toEqual({
      accessToken: 'a1',
      refreshToken: 'r1',
      userId: 'u1',
      accountId: 'acc',
      userType: 4,
    });
  });
});

describe('sign-out', () => {
  it('empties the state file on disk before the reload, and keeps the catalogue and deviceName', async () => {
    const { session, useZoneStore, appEvents } = await signedInPage();
    const events: string[] = [];
    appEvents.on('logout', ({ phase }) => events.push(phase));
    const clearQueryCache = vi.fn();
    let fileAtReload: Record<string, unknown> | undefined;
    const reloadAt = vi.fn(() => {
      fileAtReload = page.shell.savedFiles.get(STATE);
      events.push('reload');
    });
    await session.signOut({ reloadAt, clearQueryCache });

    expect(reloadAt).toHaveBeenCalledWith('/sign-in');
    expect(fileAtReload).toEqual({});
    expect(events).toEqual(['before', 'reload', 'after']);
    expect(clearQueryCache).toHaveBeenCalledOnce();
    expect(page.shell.commands().map((c) => c.cmd)).toEqual(['clear_zone_players']);
    expect(useZoneStore.getState().selected).toEqual({ id: '', name: '' });
    expect(localStorage.getItem('defaultZoneId')).toBeNull();
    expect(localStorage.getItem('deviceName')).toBe('Front desk');
    expect(page.shell.savedFiles.get(CATALOGUE)).toEqual({
      playlists: { p: { status: 'downloaded' } },
      songs: { s: ['p'] },
    });
  });

  it('leaves no key behind from changes still pending in the page', async () => {
    const { session, useSettingsStore, createZoneStorageAdapter } = await signedInPage();
    const zone = createZoneStorageAdapter('z1');
    const reloadAt = vi.fn();
    const done = session.signOut({ reloadAt });
    // Changes made while sign-out runs, and a debounced zone record after it.
    useSettingsStore.getState().setAdvancedMode(false);
    await done;
    await zone.storeZoneState({ version: 6 });
    await zone.addTrackedDevice('e');
    await (await import('./shellStore')).stateStore.flush();
    expect(page.shell.savedFiles.get(STATE)).toEqual({});
  });

  it('goes on to the reload when a step fails, logging each failure', async () => {
    const { session } = await signedInPage();
    page.shell.failures.set('clear_zone_players', 'Failed to send command: channel closed');
    const reloadAt = vi.fn();
    await session.signOut({
      reloadAt,
      clearQueryCache: () => {
        throw new Error('cache gone');
      },
    });
    expect(reloadAt).toHaveBeenCalledOnce();
    expect(page.shell.savedFiles.get(STATE)).toEqual({});
    expect(shellLogLines(page.shell)).toEqual(
      expect.arrayContaining([
        'Sign-out: could not clear the zone players Failed to send command: channel closed',
        'Sign-out: could not clear the query cache Error: cache gone',
      ]),
    );
  });
});

describe('sign-in', () => {
  it('has the auth record on disk before the reload', async () => {
    const session = await import('./session');
    let fileAtReload: Record<string, unknown> | undefined;
    await session.completeSignIn(answer, '/', { reloadAt: () => (fileAtReload = page.shell.savedFiles.get(STATE)) });
    expect(fileAtReload).toEqual({
      auth: { accessToken: 'a1', refreshToken: 'r1', userId: 'u1', accountId: 'acc', userType: 4 },
    });
  });
});
