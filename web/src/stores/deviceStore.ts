// This program's device in each zone: its home record, what the zone's
// synchronisation client last reported for it, and the zone's device list.

import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { v4 as uuidv4 } from 'uuid';
import { persistOptions } from './persist';
import { zoneUpdater } from './perZone';
import type { DeviceRecord } from './records';

export interface ZoneDeviceData {
  home: DeviceRecord;
  selected: DeviceRecord;
  isLoading: boolean;
  devices: DeviceRecord[];
}

export interface DeviceStoreState {
  states: Record<string, ZoneDeviceData>;
  getHomeDevice(zoneId: string): DeviceRecord | undefined;
  getSelectedDevice(zoneId: string): DeviceRecord | undefined;
  getDevices(zoneId: string): DeviceRecord[];
  getDeviceData(zoneId: string): ZoneDeviceData | undefined;
  setHomeDevice(zoneId: string, partial: Partial<DeviceRecord>): void;
  setSelectedDevice(zoneId: string, device: DeviceRecord): void;
  setDevices(zoneId: string, devices: DeviceRecord[]): void;
  setIsLoading(zoneId: string, isLoading: boolean): void;
  createDeviceData(zoneId: string): void;
}

export function newDeviceRecord(): DeviceRecord {
  return {
    version: 0,
    deviceId: uuidv4(),
    name: `Player ${Math.floor(Math.random() * 1000)}`,
    volume: 1,
    isActive: false,
  };
}

export function newZoneDeviceData(): ZoneDeviceData {
  const device = newDeviceRecord();
  return { home: device, selected: { ...device }, isLoading: false, devices: [] };
}

// Among the devices marked active, the one with the highest version.
export function activeDevice(devices: DeviceRecord[]): DeviceRecord | undefined {
  return devices
    .filter((device) => device.isActive)
    .reduce<DeviceRecord | undefined>(
      (best, device) => (!best || device.version > best.version ? device : best),
      undefined,
    );
}

export function isThisProgramActive(data: ZoneDeviceData | undefined): boolean {
  if (!data) return false;
  return activeDevice(data.devices)?.deviceId === data.home.deviceId;
}

export const useDeviceStore = create<DeviceStoreState>()(
  persist(
    (set, get) => {
      const update = zoneUpdater(set, newZoneDeviceData);
      return {
        states: {},
        getHomeDevice: (zoneId) => get().states[zoneId]?.home,
        getSelectedDevice: (zoneId) => get().states[zoneId]?.selected,
        getDevices: (zoneId) => get().states[zoneId]?.devices ?? [],
        getDeviceData: (zoneId) => get().states[zoneId],
        setHomeDevice: (zoneId, partial) => update(zoneId, (data) => ({ ...data, home: { ...data.home, ...partial } })),
        // The list follows this program's own report: active, it is the one
        // active device; inactive (a report of a message heard, say), the
        // device that plays the zone stays active.
        setSelectedDevice: (zoneId, device) =>
          update(zoneId, (data) => ({
            ...data,
            selected: device,
            devices: data.devices.map((entry) =>
              entry.deviceId === device.deviceId
                ? { ...entry, isActive: device.isActive }
                : { ...entry, isActive: device.isActive ? false : entry.isActive },
            ),
          })),
        setDevices: (zoneId, devices) => update(zoneId, (data) => ({ ...data, devices })),
        setIsLoading: (zoneId, isLoading) => update(zoneId, (data) => ({ ...data, isLoading })),
        createDeviceData: (zoneId) => {
          if (!get().states[zoneId]) update(zoneId, (data) => data);
        },
      };
    },
    persistOptions('device-store', ({ states }: DeviceStoreState) => ({ states })),
  ),
);
