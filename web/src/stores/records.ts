// Page-side shapes of the records the stores keep.

// This program's record of a device in a zone, as the zone synchronisation
// client reports it; other members of the client's device state pass through.
export interface DeviceRecord {
  version: number;
  deviceId: string;
  name: string;
  volume: number;
  isActive: boolean;
  [member: string]: unknown;
}

export interface QueueItemRecord {
  id: string;
  type: number;
  removeAfterPlayback?: boolean;
}

export interface QueueStateRecord {
  version: number;
  queue: QueueItemRecord[];
}

export interface ZoneContextRecord {
  type: number;
  id: string;
}

export interface ZoneSummary {
  id: string;
  name: string;
  [member: string]: unknown;
}
