// What the system's media controls do to a zone: the keys and the "now
// playing" controls of the desktop reach every connected zone through these
// handlers.
import { OSMediaControlEvent, PlayStatus, type OSMediaControlPayload } from '../native/commands';

export const DEFAULT_SEEK_STEP_MS = 10_000;

export interface MediaControlClient {
  play(): unknown;
  pause(): unknown;
  next(): unknown;
  previous(): unknown;
  seek(positionMs: number): unknown;
  setVolume(volume: number): unknown;
}

export interface MediaControlPlayer {
  stop(): unknown;
  getCurrentPositionMs(): number;
  getState(): { status: number };
}

export type MediaControlHandler = (payload: OSMediaControlPayload | null | undefined) => unknown;

function step(value: number | null | undefined): number {
  return typeof value === 'number' ? value : DEFAULT_SEEK_STEP_MS;
}

// The native side refuses a negative position; a step back past the start
// of the song goes to its start.
function position(ms: number): number {
  return Math.max(0, ms);
}

export function mediaControlHandlers(
  client: MediaControlClient,
  player: MediaControlPlayer,
): Record<OSMediaControlEvent, MediaControlHandler> {
  return {
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_PLAY]: () => client.play(),
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_PAUSE]: () => client.pause(),
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_TOGGLE_PLAY_PAUSE]: () =>
      player.getState().status === PlayStatus.PLAYING ? client.pause() : client.play(),
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_NEXT]: () => client.next(),
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_PREVIOUS]: () => client.previous(),
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_STOP]: () => player.stop(),
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_SEEK_POSITION]: (payload) =>
      typeof payload?.SeekPosition === 'number' ? client.seek(position(payload.SeekPosition)) : undefined,
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_SEEK_FORWARD]: (payload) =>
      client.seek(position(player.getCurrentPositionMs() + step(payload?.SeekForward))),
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_SEEK_BACKWARD]: (payload) =>
      client.seek(position(player.getCurrentPositionMs() - step(payload?.SeekBackward))),
    // A payload without a volume changes nothing rather than silencing the zone.
    [OSMediaControlEvent.OS_MEDIA_CONTROLS_SET_VOLUME]: (payload) =>
      typeof payload?.SetVolume === 'number' ? client.setVolume(payload.SetVolume) : undefined,
  };
}
