// Page-side shapes of the records the stores keep.

import type { DeviceState, Zone } from '../shared/records';

// This program's record of a device in a zone: the zone synchronisation
// client's device state with the device's volume.
export type DeviceRecord = Pick<DeviceState, 'version' | 'deviceId' | 'name' | 'isActive'> &
  Partial<Omit<DeviceState, 'version' | 'deviceId' | 'name' | 'isActive'>> & { volume?: number };

// A zone as the selection needs it; the list keeps the whole records.
export type ZoneSummary = Pick<Zone, 'id' | 'name'> & Partial<Omit<Zone, 'id' | 'name'>>;
