// The per-zone records of the zone synchronisation client in the state file.
// Once sign-out has sealed the state file, no adapter writes or removes
// anything: a debounced store still pending from the signed-out session must
// not bring a zone's keys back.

import { stateStore } from './shellStore';

import type { TrackedDeviceState, ZoneStorageAdapter } from '../zone/zone-client-ports';

export type { TrackedDeviceState, ZoneStorageAdapter };

export function zoneStorageKeys(zoneId: string) {
  const trackedDevices = `${zoneId}-trackedDevices`;
  return {
    zoneState: `${zoneId}-zoneState`,
    deviceState: `${zoneId}-deviceState`,
    queueState: `${zoneId}-queueState`,
    trackedDevices,
    trackedDevice: (deviceId: string) => `${trackedDevices}-${deviceId}`,
  };
}

function isEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === '';
}

async function write(key: string, value: unknown): Promise<void> {
  if (stateStore.isSealed) return;
  await (isEmpty(value) ? stateStore.delete(key) : stateStore.set(key, value));
}

async function remove(key: string): Promise<void> {
  if (stateStore.isSealed) return;
  await stateStore.delete(key);
}

export function createZoneStorageAdapter<Z = unknown, D = unknown, Q = unknown>(
  zoneId: string,
): ZoneStorageAdapter<Z, D, Q> {
  const keys = zoneStorageKeys(zoneId);
  const trackedIds = async () => (await stateStore.get<string[]>(keys.trackedDevices)) ?? [];
  return {
    storeZoneState: (state) => write(keys.zoneState, state),
    getZoneState: () => stateStore.get<Z>(keys.zoneState),
    storeDeviceState: (state) => write(keys.deviceState, state),
    getDeviceState: () => stateStore.get<D>(keys.deviceState),
    storeQueueState: (state) => write(keys.queueState, state),
    getQueueState: () => stateStore.get<Q>(keys.queueState),
    async addTrackedDevice(deviceId) {
      const ids = await trackedIds();
      if (!ids.includes(deviceId)) await write(keys.trackedDevices, [...ids, deviceId]);
    },
    setTrackedDeviceState: (state) => write(keys.trackedDevice(state.deviceId), state),
    async removeDeviceFromTrackedDevices(deviceId) {
      const ids = (await trackedIds()).filter((id) => id !== deviceId);
      await (ids.length === 0 ? remove(keys.trackedDevices) : write(keys.trackedDevices, ids));
      await remove(keys.trackedDevice(deviceId));
    },
    async getTrackedDevices() {
      const states = await Promise.all(
        (await trackedIds()).map((id) => stateStore.get<TrackedDeviceState>(keys.trackedDevice(id))),
      );
      return states.filter((state): state is TrackedDeviceState => state !== null);
    },
  };
}
