import { beforeEach, describe, expect, it } from 'vitest';
import { freshPageEachTest } from '../testing/freshPage';

const page = freshPageEachTest();
let mod: typeof import('./zoneStorage');
let store: typeof import('./shellStore');
beforeEach(async () => {
  mod = await import('./zoneStorage');
  store = await import('./shellStore');
});

const file = () => Object.fromEntries(page.shell.files.get('state-store.json') ?? new Map());

describe('zone storage adapter', () => {
  it('keeps each record under the zone id and its suffix', async () => {
    const zone = mod.createZoneStorageAdapter('z1');
    await zone.storeZoneState({ version: 1, volume: 0.5 });
    await zone.storeDeviceState({ version: 2, deviceId: 'd' });
    await zone.storeQueueState({ version: 3, queue: [] });
    await zone.addTrackedDevice('d');
    await zone.setTrackedDeviceState({ deviceId: 'd', lastCommunicationTime: 42 });
    expect(file()).toEqual({
      'z1-zoneState': { version: 1, volume: 0.5 },
      'z1-deviceState': { version: 2, deviceId: 'd' },
      'z1-queueState': { version: 3, queue: [] },
      'z1-trackedDevices': ['d'],
      'z1-trackedDevices-d': { deviceId: 'd', lastCommunicationTime: 42 },
    });
    await expect(zone.getZoneState()).resolves.toEqual({ version: 1, volume: 0.5 });
    await expect(zone.getDeviceState()).resolves.toEqual({ version: 2, deviceId: 'd' });
    await expect(zone.getQueueState()).resolves.toEqual({ version: 3, queue: [] });
  });

  it('answers null for absent keys and keeps zones apart', async () => {
    await mod.createZoneStorageAdapter('z1').storeZoneState({ version: 1 });
    const other = mod.createZoneStorageAdapter('z2');
    await expect(other.getZoneState()).resolves.toBeNull();
    await expect(other.getTrackedDevices()).resolves.toEqual([]);
  });

  it.each([null, undefined, ''])('storing %j removes the key', async (empty) => {
    const zone = mod.createZoneStorageAdapter('z1');
    await zone.storeQueueState({ version: 3, queue: [] });
    await zone.storeQueueState(empty);
    expect(file()).toEqual({});
  });

  it('tracks each device once, in order, and lists the ones with a state', async () => {
    const zone = mod.createZoneStorageAdapter('z1');
    for (const id of ['a', 'b', 'a', 'c']) await zone.addTrackedDevice(id);
    await zone.setTrackedDeviceState({ deviceId: 'c', lastCommunicationTime: 3 });
    await zone.setTrackedDeviceState({ deviceId: 'a', lastCommunicationTime: 1 });
    expect(file()['z1-trackedDevices']).toEqual(['a', 'b', 'c']);
    await expect(zone.getTrackedDevices()).resolves.toEqual([
      { deviceId: 'a', lastCommunicationTime: 1 },
      { deviceId: 'c', lastCommunicationTime: 3 },
    ]);
  });

  it('removing devices removes their state, and the last one removes the list', async () => {
    const zone = mod.createZoneStorageAdapter('z1');
    for (const id of ['a', 'b']) {
      await zone.addTrackedDevice(id);
      await zone.setTrackedDeviceState({ deviceId: id, lastCommunicationTime: 1 });
    }
    await zone.removeDeviceFromTrackedDevices('a');
    expect(Object.keys(file()).sort()).toEqual(['z1-trackedDevices', 'z1-trackedDevices-b']);
    await zone.removeDeviceFromTrackedDevices('b');
    expect(file()).toEqual({});
  });

  it('writes nothing once sign-out has sealed the state file', async () => {
    const zone = mod.createZoneStorageAdapter('z1');
    await zone.storeZoneState({ version: 1 });
    store.stateStore.seal();
    await store.stateStore.clear();
    // A debounced store from the signed-out session fires now.
    await zone.storeZoneState({ version: 2 });
    await zone.addTrackedDevice('d');
    await zone.setTrackedDeviceState({ deviceId: 'd', lastCommunicationTime: 1 });
    expect(file()).toEqual({});
  });
});
