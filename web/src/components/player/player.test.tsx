// The player bar, the queue page, the device panel and the take-over dialog
// on a real zone connection: the zone synchronisation runs over the local
// service's channel (what was sent is read back from the service's record);
// the native side is the stand-in shell (sound is the window tests' part).
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { ComponentType } from 'react';
import type { AuthResponse, RecordedZoneMessage } from '../../shared/records';
import { freshPageEachTest } from '../../testing/freshPage';
import { renderScreen } from '../../testing/screenHarness';
import { serviceControls } from '../../testing/serviceControls';
import { connectZone } from '../../testing/zoneRig';

const origin = inject('localServiceOrigin');
const service = serviceControls(origin);
const page = freshPageEachTest();
const ZONE = 'zone-reception';
const cleanups: (() => unknown)[] = [];

beforeEach(async () => {
  // The native volume reads back what was last set, as the native side does.
  let volume = 1;
  page.shell.answers.set('set_volume', (args: Record<string, unknown>) => {
    volume = (args.params as { volume: number }).volume;
    return null;
  });
  page.shell.answers.set('get_volume', () => volume);
  await service.reset();
  await fetch(`${origin}/__test__/zone-messages`, { method: 'DELETE' });
});
afterEach(async () => {
  cleanup();
  for (const step of cleanups.splice(0)) await step();
});

async function zoneMessages(): Promise<RecordedZoneMessage[]> {
  return (await (await fetch(`${origin}/__test__/zone-messages`)).json()) as RecordedZoneMessage[];
}

interface Shared {
  zoneState: { context?: { id: string }; playingQueueIndex: number; shuffle: number; volume: number };
  queueState: { version: number; queue: { id: string }[] };
}
// What this device last told the zone (the active device shares its state).
async function lastShared(deviceId: string): Promise<Shared | undefined> {
  const shared = (await zoneMessages()).filter(
    (m) => m.deviceId === deviceId && ['connection:notify', 'connection:hello', 'queue:sync'].includes(m.event),
  );
  return shared.at(-1)?.message as Shared | undefined;
}
const loadedSongs = () =>
  page.shell
    .commands()
    .filter((c) => c.cmd === 'load')
    .map((c) => (c.args.params as { songId: string }).songId);

// The playlist page above the player bar, inside the zone picker's root as
// in the player layout.
async function screenWith(main: () => Promise<{ default: ComponentType }>) {
  const { ZoneSelectorRoot } = await import('../ZoneSelector');
  const { PlayerBar } = await import('./PlayerBar');
  const { TakeOverDialog } = await import('./TakeOverDialog');
  const Main = (await main()).default;
  return {
    default: function Screen() {
      return (
        <ZoneSelectorRoot>
          <Main />
          <PlayerBar />
          <TakeOverDialog />
        </ZoneSelectorRoot>
      );
    },
  };
}

async function openPlaylist(path = '/playlist/playlist-01') {
  const rendered = await renderScreen(service, {
    path,
    pattern: '/playlist/:id',
    page: () => screenWith(() => import('../../pages/playlist/[id]')),
    zoneId: ZONE,
  });
  const zone = await connectZone(origin, rendered.auth, ZONE);
  cleanups.push(() => zone.connection.disconnect());
  const { useDeviceStore } = await import('../../stores/deviceStore');
  const homeId = useDeviceStore.getState().getHomeDevice(ZONE)!.deviceId;
  return { ...rendered, zone, homeId };
}

// Another device of the zone: the same synchronisation client, on its own.
async function secondDevice(auth: AuthResponse, options: { activate: boolean }) {
  const { makeRig } = await import('../../testing/zone-test-support');
  const rig = makeRig({
    baseUrl: origin,
    zoneId: ZONE,
    deviceId: 'bar-tablet',
    deviceName: 'Bar tablet',
    userId: auth.id,
    getAccessToken: () => auth.accessToken,
  });
  await rig.client.connect({ accessToken: auth.accessToken });
  cleanups.push(() => rig.client.disconnect());
  if (options.activate) {
    // Once the zone knows the device (its hello has been taken), it takes over.
    const { useDeviceStore } = await import('../../stores/deviceStore');
    await waitFor(() =>
      expect(
        useDeviceStore
          .getState()
          .getDevices(ZONE)
          .map((d) => d.deviceId),
      ).toContain('bar-tablet'),
    );
    await rig.client.activate('bar-tablet');
  }
  return rig;
}

describe('player bar', () => {
  it('plays a playlist from its page: the zone is started here and the bar shows the song', async () => {
    const user = userEvent.setup();
    const { homeId } = await openPlaylist();
    await screen.findByRole('heading', { name: 'Spa Morning' });
    await user.click(screen.getAllByRole('button', { name: 'Play' })[0]);
    await waitFor(() => expect(loadedSongs()).toContain('song-01'));
    await waitFor(async () => {
      const shared = await lastShared(homeId);
      expect(shared?.zoneState.context?.id).toBe('playlist-01');
      expect(shared?.queueState.queue).toHaveLength(8);
    });
    const bar = screen.getByTestId('player-bar');
    await waitFor(() => expect(within(bar).getByTestId('now-playing-song').textContent).toBeTruthy());
    expect(within(bar).getByRole('link', { name: 'Spa Morning' }).getAttribute('href')).toBe('/playlist/playlist-01');
  });

  it('steps next and previous, switches shuffle and shares one volume for a burst of changes', async () => {
    const user = userEvent.setup();
    const { zone, homeId } = await openPlaylist();
    await screen.findByRole('heading', { name: 'Spa Morning' });
    const playlist = await zone.api.playlists.getOne('playlist-01', true);
    await act(() => zone.connection.queue.initPlaylist({ playlist: playlist }));
    await waitFor(() => expect(loadedSongs()).toEqual(['song-01']));
    const bar = screen.getByTestId('player-bar');
    await user.click(within(bar).getByRole('button', { name: 'Next' }));
    await waitFor(() => expect(loadedSongs()).toEqual(['song-01', 'song-02']));
    await user.click(within(bar).getByRole('button', { name: 'Previous' }));
    await waitFor(() => expect(loadedSongs()).toEqual(['song-01', 'song-02', 'song-01']));
    const shuffle = within(bar).getByRole('button', { name: 'Shuffle' });
    expect(shuffle.getAttribute('title')).toBe('Shuffle Queue');
    await user.click(shuffle);
    await waitFor(() => expect(shuffle.getAttribute('title')).toBe('Unshuffle Queue'));
    await waitFor(async () => expect((await lastShared(homeId))?.zoneState.shuffle).toBe(2));

    const volumes = () => page.shell.commands().filter((c) => c.cmd === 'set_volume').length;
    const before = volumes();
    await user.click(within(bar).getByRole('button', { name: 'Mute' }));
    await user.click(within(bar).getByRole('button', { name: 'Unmute' }));
    // The native volume follows every change at once.
    expect(volumes() - before).toBeGreaterThanOrEqual(2);
    await waitFor(async () => expect((await lastShared(homeId))?.zoneState.volume).toBe(1));
  });

  it('follows a pause from another device of the zone', async () => {
    const { zone, auth } = await openPlaylist();
    await screen.findByRole('heading', { name: 'Spa Morning' });
    const playlist = await zone.api.playlists.getOne('playlist-01', true);
    await act(() => zone.connection.queue.initPlaylist({ playlist: playlist }));
    const other = await secondDevice(auth, { activate: false });
    const before = page.shell.commands().filter((c) => c.cmd === 'pause').length;
    await other.client.pause();
    await waitFor(() => expect(page.shell.commands().filter((c) => c.cmd === 'pause').length).toBeGreaterThan(before));
  });
});

describe('queue page', () => {
  async function openQueue() {
    const rendered = await renderScreen(service, {
      path: '/queue',
      pattern: '/queue',
      page: () => screenWith(() => import('../../pages/queue/index')),
      zoneId: ZONE,
    });
    const zone = await connectZone(origin, rendered.auth, ZONE);
    cleanups.push(() => zone.connection.disconnect());
    const playlist = await zone.api.playlists.getOne('playlist-01', true);
    await act(() => zone.connection.queue.initPlaylist({ playlist: playlist, playingQueueIndex: 1 }));
    const { useDeviceStore } = await import('../../stores/deviceStore');
    const { useQueueStore } = await import('../../stores/queueStore');
    return {
      homeId: useDeviceStore.getState().getHomeDevice(ZONE)!.deviceId,
      queueData: () => useQueueStore.getState().getQueueData(ZONE)!,
    };
  }

  const rows = () => [...screen.getByTestId('queue-page').querySelectorAll('li')] as HTMLElement[];
  // jsdom lays nothing out: the rows are given the places they would have.
  function layOutRows() {
    rows().forEach((row, n) => {
      const rect = { x: 0, y: n * 56, top: n * 56, left: 0, width: 600, height: 56, right: 600, bottom: n * 56 + 56 };
      row.getBoundingClientRect = () => ({ ...rect, toJSON: () => rect });
    });
  }

  it('lists what is still to come from the playing item, marks it and hides its remove button', async () => {
    await openQueue();
    expect(await screen.findByText('Up Next')).toBeTruthy();
    // Eight songs, the second playing: the first has been played.
    await waitFor(() => expect(rows()).toHaveLength(7));
    expect(rows()[0].getAttribute('data-playing')).toBe('true');
    expect(rows().map((row) => row.getAttribute('data-song-id'))).not.toContain('song-01');
    expect(
      within(rows()[0])
        .getByRole('button', { name: /^Remove from queue/ })
        .hasAttribute('disabled'),
    ).toBe(true);
  });

  it('dropping an item on itself sends nothing; moving the playing item sends its new index', async () => {
    const { homeId, queueData } = await openQueue();
    await waitFor(() => expect(rows()).toHaveLength(7));
    await waitFor(async () => expect((await lastShared(homeId))?.queueState.queue).toHaveLength(8));
    layOutRows();
    const handle = (n: number) => within(rows()[n]).getByRole('button', { name: /^Drag to reorder/ });
    const version = queueData().queueState.version;
    const sharedVersion = (await lastShared(homeId))!.queueState.version;

    // Picked up and put down in place.
    handle(3).focus();
    const user = userEvent.setup();
    await user.keyboard(' ');
    await user.keyboard(' ');
    await new Promise((done) => setTimeout(done, 1_300)); // longer than the connection's trailing send
    expect(queueData().queueState.version).toBe(version);
    expect((await lastShared(homeId))!.queueState.version).toBe(sharedVersion);

    // The playing item (index 1, the first listed) moved down two places
    // keeps playing there; the played song before it keeps its place.
    layOutRows();
    handle(0).focus();
    await user.keyboard(' ');
    await user.keyboard('{ArrowDown}');
    await user.keyboard('{ArrowDown}');
    await user.keyboard(' ');
    await waitFor(
      async () => {
        const shared = (await lastShared(homeId))!;
        expect(shared.queueState.queue.map((item) => item.id).slice(0, 4)).toEqual([
          'song-01',
          'song-03',
          'song-04',
          'song-02',
        ]);
        expect(shared.zoneState.playingQueueIndex).toBe(3);
      },
      { timeout: 5_000 },
    );
    await waitFor(() => expect(rows()[0].getAttribute('data-song-id')).toBe('song-02'));
    expect(rows()[0].getAttribute('data-playing')).toBe('true');
  });
});

describe('devices and take-over', () => {
  it('offers once to move the zone here while another device plays it, and moves it', async () => {
    const user = userEvent.setup();
    const { auth, homeId } = await openPlaylist();
    await screen.findByRole('heading', { name: 'Spa Morning' });
    await secondDevice(auth, { activate: true });
    const dialog = await screen.findByTestId('take-over', {}, { timeout: 5_000 });
    // The demo account has two zones.
    expect(within(dialog).getByText('Reception is streaming from')).toBeTruthy();
    expect(within(dialog).getByText('Bar tablet')).toBeTruthy();
    // The device panel lists both devices, this one first.
    await user.click(within(dialog).getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(screen.queryByTestId('take-over')).toBeNull());
    await user.click(screen.getByRole('button', { name: 'Devices' }));
    const list = await screen.findByTestId('device-list');
    const ids = [...list.querySelectorAll('[data-device-id]')].map((n) => n.getAttribute('data-device-id'));
    expect(ids).toEqual([homeId, 'bar-tablet']);
    expect(within(list).getByText('Connected')).toBeTruthy();
    expect(within(list).getByText('Click here to listen on this device')).toBeTruthy();
    await user.keyboard('{Escape}');
    // Not offered a second time for the same zone.
    await new Promise((done) => setTimeout(done, 300));
    expect(screen.queryByTestId('take-over')).toBeNull();
  });

  it('stops the native players here when another device takes the zone', async () => {
    const { zone, auth } = await openPlaylist();
    await screen.findByRole('heading', { name: 'Spa Morning' });
    const playlist = await zone.api.playlists.getOne('playlist-01', true);
    await act(() => zone.connection.queue.initPlaylist({ playlist: playlist }));
    await waitFor(() => expect(loadedSongs()).toEqual(['song-01']));
    await secondDevice(auth, { activate: true });
    await screen.findByTestId('take-over', {}, { timeout: 5_000 });
    const { useDeviceStore, isThisProgramActive } = await import('../../stores/deviceStore');
    await waitFor(() => expect(isThisProgramActive(useDeviceStore.getState().getDeviceData(ZONE))).toBe(false));
    const stops = page.shell
      .commands()
      .filter((c) => c.cmd === 'stop')
      .map((c) => c.args.params);
    expect(stops).toEqual([{ zoneId: ZONE, deviceId: 'default-velmora-output-device' }]);
    // The inactive state is stored before the page goes (no write of this
    // page reaches the next test's).
    await waitFor(
      () =>
        expect(page.shell.files.get('state-store.json')?.get(`${ZONE}-deviceState`)).toMatchObject({ isActive: false }),
      { timeout: 5_000 },
    );
  });

  it('"Listen on this device" makes this program the active device', async () => {
    const user = userEvent.setup();
    const { auth, homeId } = await openPlaylist();
    await screen.findByRole('heading', { name: 'Spa Morning' });
    await secondDevice(auth, { activate: true });
    const dialog = await screen.findByTestId('take-over', {}, { timeout: 5_000 });
    await user.click(within(dialog).getByRole('button', { name: 'Listen on this device' }));
    await waitFor(async () => {
      const activations = (await zoneMessages()).filter((m) => m.event === 'device:activate' && m.deviceId === homeId);
      expect(activations.map((m) => (m.message as { recipient: string[] }).recipient)).toContainEqual([homeId]);
    });
    const { useDeviceStore, isThisProgramActive } = await import('../../stores/deviceStore');
    await waitFor(() => expect(isThisProgramActive(useDeviceStore.getState().getDeviceData(ZONE))).toBe(true));
  });
});
