import { describe, expect, it, vi } from 'vitest';
import { freshPageEachTest } from '../testing/freshPage';

// Each test loads the stores afresh, as a page start does, over a state file
// prepared beforehand.
const page = freshPageEachTest();

const FILE = 'state-store.json';

async function loadStores() {
  const [
    { useSettingsStore },
    { useDeviceStore },
    { useQueueStore },
    { useZoneStore },
    { useAppVersionStore },
    { whenHydrated },
    { stateStore },
  ] = await Promise.all([
    import('./settingsStore'),
    import('./deviceStore'),
    import('./queueStore'),
    import('./zoneStore'),
    import('./appVersionStore'),
    import('./hydration'),
    import('./shellStore'),
  ]);
  await Promise.all(
    [useSettingsStore, useDeviceStore, useQueueStore, useZoneStore, useAppVersionStore].map((s) =>
      whenHydrated(s as never),
    ),
  );
  return { useSettingsStore, useDeviceStore, useQueueStore, useZoneStore, useAppVersionStore, stateStore };
}

describe('persisted stores', () => {
  it('start with their initial members on an empty file', async () => {
    const { useSettingsStore, useDeviceStore, useQueueStore, useZoneStore, useAppVersionStore } = await loadStores();
    expect(useSettingsStore.getState().advancedMode).toBe(false);
    expect(useDeviceStore.getState().states).toEqual({});
    expect(useQueueStore.getState().states).toEqual({});
    expect(useZoneStore.getState().selected).toEqual({ id: '', name: '' });
    expect(useZoneStore.getState().currentZonePlayingStatus).toBe(1);
    expect(useAppVersionStore.getState().currentVersion).toBeNull();
  });

  it('write {state, version: 0} as an object under their name on every change', async () => {
    const { useSettingsStore, stateStore } = await loadStores();
    useSettingsStore.getState().setAdvancedMode(true);
    await stateStore.flush();
    expect(page.shell.savedFiles.get(FILE)).toEqual({
      'settings-store': { state: { advancedMode: true }, version: 0 },
    });
    const write = page.shell.calls.find((c) => c.cmd === 'plugin:store|set');
    expect(write?.args.value).toEqual({ state: { advancedMode: true }, version: 0 });
  });

  it.each([
    ['version 0 is used', { state: { advancedMode: true }, version: 0 }, true, false],
    ['version 1 is ignored with a logged error', { state: { advancedMode: true }, version: 1 }, false, true],
    ['a value of another shape loads as nothing', 'not an object', false, false],
  ])('saved value: %s', async (_name, saved, expected, logged) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    page.shell.savedFiles.set(FILE, { 'settings-store': saved });
    const { useSettingsStore } = await loadStores();
    expect(useSettingsStore.getState().advancedMode).toBe(expected);
    expect(log.mock.calls.length > 0).toBe(logged);
  });

  it('merge saved members over the initial ones, member by member', async () => {
    page.shell.savedFiles.set(FILE, {
      'zone-store': { state: { zones: [{ id: 'z1', name: 'Bar' }] }, version: 0 },
      'app-version-store': { state: { currentVersion: '1.13.0' }, version: 0 },
    });
    const { useZoneStore, useAppVersionStore } = await loadStores();
    expect(useZoneStore.getState().zones).toEqual([{ id: 'z1', name: 'Bar' }]);
    expect(useZoneStore.getState().selected).toEqual({ id: '', name: '' });
    expect(useAppVersionStore.getState().currentVersion).toBe('1.13.0');
    expect(useAppVersionStore.getState().previousVersion).toBeNull();
  });

  it('keep the order of writes the page made', async () => {
    const { useSettingsStore, stateStore } = await loadStores();
    for (const flag of [true, false, true, false]) useSettingsStore.getState().setAdvancedMode(flag);
    await stateStore.flush();
    expect(page.shell.savedFiles.get(FILE)?.['settings-store']).toEqual({ state: { advancedMode: false }, version: 0 });
  });

  it('go on in memory when a write fails, and log it', async () => {
    const { useSettingsStore, stateStore } = await loadStores();
    page.shell.failures.set('plugin:store|set', 'disk full');
    useSettingsStore.getState().setAdvancedMode(true);
    await stateStore.flush();
    expect(useSettingsStore.getState().advancedMode).toBe(true);
    expect(page.shell.calls).toContainEqual({
      cmd: 'plugin:log|log',
      args: { message: 'Could not write settings-store to the state store disk full', level: 5 },
    });
  });

  it('a read failure keeps the initial members', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    page.shell.failures.set('plugin:store|get', 'unreadable');
    page.shell.savedFiles.set(FILE, { 'settings-store': { state: { advancedMode: true }, version: 0 } });
    const { useSettingsStore } = await loadStores();
    expect(useSettingsStore.getState().advancedMode).toBe(false);
  });
});

describe('app-version-store', () => {
  it.each([
    ['first installation', undefined, null],
    ['update', '1.13.0', '1.13.0'],
    ['same version again', '1.14.0', '1.14.0'],
  ])('%s', async (_name, saved, previous) => {
    if (saved)
      page.shell.savedFiles.set(FILE, {
        'app-version-store': { state: { currentVersion: saved, previousVersion: null }, version: 0 },
      });
    page.shell.answers.set('plugin:app|version', '1.14.0');
    const { useAppVersionStore } = await import('./appVersionStore');
    // Called at once: the saved version is read before it moves.
    await expect(useAppVersionStore.getState().loadInitialVersions()).resolves.toBe('1.14.0');
    expect(useAppVersionStore.getState()).toMatchObject({ currentVersion: '1.14.0', previousVersion: previous });
  });
});

describe('device-store', () => {
  it('creates a zone with a fresh home device once', async () => {
    const { useDeviceStore } = await loadStores();
    useDeviceStore.getState().createDeviceData('z');
    const data = useDeviceStore.getState().getDeviceData('z')!;
    expect(data.home.deviceId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(data.home.name).toMatch(/^Player (\d{1,3})$/);
    expect(Number(data.home.name.slice(7))).toBeLessThan(1000);
    expect(data).toMatchObject({ isLoading: false, devices: [], home: { version: 0, volume: 1, isActive: false } });
    expect(data.selected).toEqual(data.home);
    useDeviceStore.getState().createDeviceData('z');
    expect(useDeviceStore.getState().getHomeDevice('z')).toEqual(data.home);
  });

  it('merges into home, creating zone data when missing', async () => {
    const { useDeviceStore } = await loadStores();
    useDeviceStore.getState().setHomeDevice('z', { name: 'Bar speakers', version: 7 });
    expect(useDeviceStore.getState().getHomeDevice('z')).toMatchObject({ name: 'Bar speakers', version: 7, volume: 1 });
  });

  it('marks only the selected device active in the zone list', async () => {
    const { useDeviceStore } = await loadStores();
    const device = (id: string, isActive: boolean, version = 1) => ({
      deviceId: id,
      name: id,
      volume: 1,
      isActive,
      version,
    });
    useDeviceStore.getState().setDevices('z', [device('a', true), device('b', false), device('c', true)]);
    useDeviceStore.getState().setSelectedDevice('z', device('b', true));
    expect(
      useDeviceStore
        .getState()
        .getDevices('z')
        .map((d) => [d.deviceId, d.isActive]),
    ).toEqual([
      ['a', false],
      ['b', true],
      ['c', false],
    ]);
    expect(useDeviceStore.getState().getSelectedDevice('z')?.deviceId).toBe('b');
  });

  it("keeps the zone list's active device when this program reports itself inactive", async () => {
    const { useDeviceStore } = await loadStores();
    const { isThisProgramActive } = await import('./deviceStore');
    const device = (id: string, isActive: boolean, version = 1) => ({
      deviceId: id,
      name: id,
      volume: 1,
      isActive,
      version,
    });
    useDeviceStore.getState().setHomeDevice('z', { deviceId: 'me' });
    useDeviceStore.getState().setDevices('z', [device('me', true, 1), device('other', true, 9)]);
    // Another device took the zone; this program then heard a message.
    useDeviceStore.getState().setSelectedDevice('z', device('me', false, 10));
    expect(
      useDeviceStore
        .getState()
        .getDevices('z')
        .map((d) => [d.deviceId, d.isActive]),
    ).toEqual([
      ['me', false],
      ['other', true],
    ]);
    expect(isThisProgramActive(useDeviceStore.getState().getDeviceData('z'))).toBe(false);
  });

  it.each([
    [
      'highest version among the active ones',
      [
        ['a', true, 5],
        ['b', true, 9],
        ['c', false, 20],
      ],
      'b',
    ],
    ['none active', [['a', false, 5]], undefined],
    ['empty list', [], undefined],
  ] as [string, [string, boolean, number][], string | undefined][])(
    'active device: %s',
    async (_name, list, expected) => {
      const { activeDevice } = await import('./deviceStore');
      const devices = list.map(([deviceId, isActive, version]) => ({
        deviceId,
        isActive,
        version,
        name: deviceId,
        volume: 1,
      }));
      expect(activeDevice(devices)?.deviceId).toBe(expected);
    },
  );

  it('tells when this program is the active device of the zone', async () => {
    const { useDeviceStore } = await loadStores();
    const { isThisProgramActive } = await import('./deviceStore');
    useDeviceStore.getState().createDeviceData('z');
    const home = useDeviceStore.getState().getHomeDevice('z')!;
    useDeviceStore.getState().setDevices('z', [
      { ...home, isActive: true, version: 3 },
      { deviceId: 'web', name: 'web', volume: 1, isActive: true, version: 2 },
    ]);
    expect(isThisProgramActive(useDeviceStore.getState().getDeviceData('z'))).toBe(true);
    useDeviceStore.getState().setDevices('z', [
      { ...home, isActive: true, version: 3 },
      { deviceId: 'web', name: 'web', volume: 1, isActive: true, version: 4 },
    ]);
    expect(isThisProgramActive(useDeviceStore.getState().getDeviceData('z'))).toBe(false);
  });
});

describe('queue-store', () => {
  it('creates zone data with its defaults, and merges partial data', async () => {
    const { useQueueStore } = await loadStores();
    useQueueStore.getState().createQueueData('z');
    expect(useQueueStore.getState().getQueueData('z')).toEqual({
      queueState: { version: 0, queue: [] },
      shuffle: 1,
      repeat: 2,
      playingQueueIndex: 0,
    });
    useQueueStore.getState().setQueueData('y', { playingQueueIndex: 4, context: { type: 1, id: 'p' } });
    expect(useQueueStore.getState().getQueueData('y')).toMatchObject({
      playingQueueIndex: 4,
      repeat: 2,
      context: { type: 1, id: 'p' },
    });
    useQueueStore.getState().setQueue('z', { version: 9, queue: [{ id: 's', type: 1, removeAfterPlayback: true }] });
    expect(useQueueStore.getState().getQueueState('z')).toEqual({
      version: 9,
      queue: [{ id: 's', type: 1, removeAfterPlayback: true }],
    });
  });
});

describe('zone selection', () => {
  it('changeZone writes defaultZoneId; clear removes it and the selection', async () => {
    const { useZoneStore } = await loadStores();
    useZoneStore.getState().changeZone({ id: 'z2', name: 'Terrace' });
    expect(localStorage.getItem('defaultZoneId')).toBe('z2');
    expect(useZoneStore.getState().selected).toEqual({ id: 'z2', name: 'Terrace' });
    useZoneStore.getState().setState({ currentZonePlayingStatus: 2 });
    useZoneStore.getState().clear();
    expect(localStorage.getItem('defaultZoneId')).toBeNull();
    expect(useZoneStore.getState()).toMatchObject({ selected: { id: '', name: '' }, currentZonePlayingStatus: 1 });
  });

  it.each([
    ['the remembered zone', 'z2', 'z2'],
    ['the first zone when the remembered one is gone', 'gone', 'z1'],
    ['the first zone when none is remembered', null, 'z1'],
  ])('selects %s', async (_name, remembered, expected) => {
    const { initialZone } = await import('./zoneStore');
    expect(
      initialZone(
        [
          { id: 'z1', name: 'Bar' },
          { id: 'z2', name: 'Terrace' },
        ],
        remembered,
      )?.id,
    ).toBe(expected);
    expect(initialZone([], remembered)).toBeUndefined();
  });

  it('selection and zone list are saved together under one key', async () => {
    const { useZoneStore, stateStore } = await loadStores();
    useZoneStore.getState().setZones([{ id: 'z1', name: 'Bar' }]);
    useZoneStore.getState().changeZone({ id: 'z1', name: 'Bar' });
    await stateStore.flush();
    expect(page.shell.savedFiles.get(FILE)?.['zone-store']).toEqual({
      state: { selected: { id: 'z1', name: 'Bar' }, currentZonePlayingStatus: 1, zones: [{ id: 'z1', name: 'Bar' }] },
      version: 0,
    });
  });
});
