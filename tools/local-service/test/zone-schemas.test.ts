// The zone records' schemas take exactly the values that the shared records
// declare: a value added to one of their enums is accepted here as well.

import { describe, expect, it } from 'vitest';
import {
  ContextType,
  DeviceType,
  PlayStatus,
  QueueItemType,
  RepeatMode,
  ShuffleMode,
  initialZoneState,
  type DeviceState,
  type QueueState,
  type ZoneState,
} from '../../../web/src/shared/records';
import { isDeviceState, isQueueState, isZoneState } from '../src/zone-schemas';

const zone = (change: Record<string, unknown>): ZoneState => ({ ...initialZoneState(), ...change });
const queue = (type: unknown): QueueState => ({ version: 1, queue: [{ id: 'song-01', type }] }) as QueueState;
const device = (type: unknown): DeviceState =>
  ({ version: 1, deviceId: 'd', name: 'Bar', isActive: false, type }) as DeviceState;

const cases: [string, Record<string, number>, (value: unknown) => boolean][] = [
  ['playStatus', PlayStatus, (value) => isZoneState(zone({ playStatus: value }))],
  ['repeat', RepeatMode, (value) => isZoneState(zone({ repeat: value }))],
  ['shuffle', ShuffleMode, (value) => isZoneState(zone({ shuffle: value }))],
  ['context type', ContextType, (value) => isZoneState(zone({ context: { type: value, id: 'playlist-01' } }))],
  ['queue item type', QueueItemType, (value) => isQueueState(queue(value))],
  ['device type', DeviceType, (value) => isDeviceState(device(value))],
];

describe('zone record schemas', () => {
  it('take the starting zone record', () => {
    expect(isZoneState(initialZoneState())).toBe(true);
  });

  it.each(cases)('take every %s the shared records declare, and no other', (_name, values, accepts) => {
    for (const value of Object.values(values)) expect(accepts(value)).toBe(true);
    expect(accepts(Math.max(...Object.values(values)) + 1)).toBe(false);
  });
});
