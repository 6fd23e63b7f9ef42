// Records of the native side that the native provider reads.

export interface DeviceInfo {
  id: string;
  host_id: string;
  rodio_device_index?: number;
  rodio_device_name?: string;
  device_name: string;
  channels: number;
}

export interface SpeakerResponse {
  device: DeviceInfo;
  volume: number;
}
