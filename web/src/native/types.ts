// Records that cross between the page and the native side. Keys are those of
// the JSON on the wire: camel case for command parameters and the player
// event, snake case for device, speaker, wrapper and now-playing records.
import type { Playlist } from '../shared/records';

export interface DeviceInfo {
  id: string;
  host_id: string;
  rodio_device_index: number;
  rodio_device_name: string;
  device_name: string;
  channels: number;
}

export interface SpeakerResponse {
  device: DeviceInfo;
  volume: number;
}

export interface ChannelData {
  volume: number;
  enabled: boolean;
}

export type MultiChannelPlayerEventTypeName =
  | 'PlayRequestIdChanged'
  | 'Stopped'
  | 'Loading'
  | 'Playing'
  | 'Paused'
  | 'Seeked'
  | 'SongEnded'
  | 'LoadFailed'
  | 'TimeUpdate'
  | 'ChannelVolumesChanged'
  | 'SongAddressExpired';

export interface MultiChannelPlayerEvent {
  playerId: string;
  deviceId: string;
  // One entry per output channel of the device; null when the event has none.
  channelData: ChannelData[] | null;
  songId: string;
  playRequestId: number;
  eventType: MultiChannelPlayerEventTypeName;
  positionMs: number;
  positionMeasuredAt: number;
  playStatus: number | null;
  // In ms; null when the load gave no duration.
  songDuration: number | null;
}

// One event of one native zone player (one speaker's), as the native side
// sends it.
export interface NativePlayerEvent {
  zone_id: string;
  device_id: string;
  event: MultiChannelPlayerEvent;
}

// A song handed to the download manager; `duration` in whole seconds.
export interface SongData {
  id: string;
  // Absent when the song's record carried no audio address.
  signedUrl?: string;
  duration: number;
}

// A playlist with its songs, as the player and the downloads read it.
export type PlaylistWithSongs = Pick<Playlist, 'id' | 'image' | 'song_playlists'>;

export interface PlaylistData {
  id: string;
}

export interface NowPlayingMetadata {
  title?: string;
  artist?: string;
  album?: string;
  artwork?: string;
  duration?: number; // ms
}

export interface NowPlayingStatus {
  play_status: number;
  position_ms?: number;
}

export interface SentryUserSource {
  id: string;
  email: string;
  accountId: string;
}
