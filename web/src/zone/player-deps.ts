// The records and names the zone player works with, in one place.

export { PlayStatus, PlayerEventType, ZonePlayerEventName } from '../native/commands';
export type { ChannelData, MultiChannelPlayerEvent, NativePlayerEvent } from '../native/types';
import type { PlayStatus } from '../native/commands';
import type { Song } from '../shared/records';

// The song and playlist records the player reads.
export type PlayerSong = Song;
export type { PlaylistWithSongs } from '../native/types';

// A zone's playback state as the page keeps it.
export interface PlayerState {
  songId?: string;
  playRequestId?: number;
  positionMs: number;
  positionMeasuredAt: number;
  status: PlayStatus;
  // The zone's volume; none until the zone's record is known.
  volume?: number;
  durationInSeconds: number;
  song?: PlayerSong;
}
