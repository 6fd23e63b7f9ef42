// The zone sync client's records kept by the page's own storage adapter in
// the shell's state file (over the stand-in shell): one write per record per
// burst (each new version of the zone record at once), and a later start
// resuming from what was written.
import { beforeEach, describe, expect, it } from 'vitest';
import {
  PlayStatus,
  RepeatMode,
  ShuffleMode,
  type DeviceState,
  type QueueState,
  type ZoneState,
} from '../shared/records';
import { freshPageEachTest } from '../testing/freshPage';
import { waitUntil } from '../testing/local-service-fixture';
import { makeRig, playlistContext, songItems } from '../testing/zone-test-support';

const page = freshPageEachTest();
let storage: typeof import('../stores/zoneStorage');
beforeEach(async () => {
  storage = await import('../stores/zoneStorage');
});

const file = () => Object.fromEntries(page.shell.files.get('state-store.json') ?? new Map());
const writesOf = (key: string) =>
  page.shell.calls.filter((call) => call.cmd === 'plugin:store|set' && call.args.key === key).length;

function rigWithPageStorage(deviceId = 'me') {
  const adapter = storage.createZoneStorageAdapter<ZoneState, DeviceState, QueueState>('zone-1');
  return makeRig({ isOnline: false, deviceId, storageAdapter: adapter, storageAdapterDebounceTimeout: 50 });
}

describe('records in the state file', () => {
  it('writes a burst of changes once per record, under the zone id and its suffix', async () => {
    const { client } = rigWithPageStorage();
    client.updateQueueState({ version: 1, queue: songItems('a', 'b') });
    client.commitZoneState({ repeat: RepeatMode.OFF });
    client.commitZoneState({ context: playlistContext(), playingQueueIndex: 1 });
    client.setDeviceName('Lobby');
    client.setPosition(7000);
    await waitUntil('the three records', () => Object.keys(file()).length === 3);
    expect(file()).toEqual({
      'zone-1-zoneState': client.zoneState,
      'zone-1-deviceState': client.deviceState,
      'zone-1-queueState': client.queueState,
    });
    // The zone record: its two new versions at once, then the burst's write
    // with the position.
    expect(['zone-1-zoneState', 'zone-1-deviceState', 'zone-1-queueState'].map(writesOf)).toEqual([3, 1, 1]);
  });

  it('has each new version of the zone record in the file before the burst ends', async () => {
    const adapter = storage.createZoneStorageAdapter<ZoneState, DeviceState, QueueState>('zone-1');
    const { client } = makeRig({ isOnline: false, storageAdapter: adapter, storageAdapterDebounceTimeout: 600_000 });
    client.commitZoneState({ volume: 0.35 });
    await waitUntil('the new version written', () => file()['zone-1-zoneState']?.volume === 0.35);
    client.setPosition(7000);
    client.commitZoneState({ repeat: RepeatMode.SONG });
    await waitUntil('the next version written', () => file()['zone-1-zoneState']?.repeat === RepeatMode.SONG);
    expect(file()['zone-1-zoneState']).toEqual(client.zoneState);
  });

  it('resumes at the next start from what was written', async () => {
    const first = rigWithPageStorage();
    first.client.updateQueueState({ version: 1, queue: songItems('a', 'b') });
    first.client.commitZoneState({
      context: playlistContext(),
      playingQueueIndex: 1,
      playStatus: PlayStatus.PAUSED,
      positionMs: 31_000,
      shuffle: ShuffleMode.OFF,
    });
    await waitUntil('the records to be written', () => Object.keys(file()).length === 2);

    const next = rigWithPageStorage();
    await next.client.hydrateFromStoredState();
    expect(next.client.zoneState).toMatchObject({ playingQueueIndex: 1, positionMs: 31_000 });
    expect(next.player.calls[0]).toEqual(['load', 'b', 31_000, false]);
  });

  it('forgets a device silent for three tracking intervals after the hello', async () => {
    const adapter = storage.createZoneStorageAdapter<ZoneState, DeviceState, QueueState>('zone-1');
    await adapter.addTrackedDevice('old');
    await adapter.setTrackedDeviceState({ deviceId: 'old', lastCommunicationTime: Date.now() - 90_000 });
    const { client } = makeRig({ isOnline: false, storageAdapter: adapter, trackedDeviceInterval: 30_000 });
    await client.hello();
    expect(file()['zone-1-trackedDevices']).toBeUndefined();
    expect(file()['zone-1-trackedDevices-old']).toBeUndefined();
  });
});
