// The zone's play/pause button, on the player bar and on cards of the
// playlist that the zone is playing.
import type { MouseEvent } from 'react';
import { Loader2, Pause, Play } from 'lucide-react';
import { toast } from 'sonner';
import clsx from 'clsx';
import { PlayStatus } from '../../shared/records';
import { useSpeakerStore } from '../../stores/speakerStore';
import { screenTexts as t } from '../../texts';
import { playBlockedForChannels } from '../rules/player-rules';
import { useActiveDevice, useAdvancedMode, usePlayerState, useSelectedZoneId, useZoneConnection } from './zone-hooks';
import { tellFailure } from '../failures';

export const NO_CHANNEL_TOAST_MS = 3_000;

export function ZonePlayButton({ size = 'md', className }: { size?: 'sm' | 'md' | 'lg'; className?: string }) {
  const zoneId = useSelectedZoneId();
  const connection = useZoneConnection();
  const { status } = usePlayerState();
  const advanced = useAdvancedMode();
  const { isHere } = useActiveDevice();
  const channels = useSpeakerStore((s) => s.channels);

  const loading = status === PlayStatus.LOADING;
  const playing = status === PlayStatus.PLAYING;
  const label = loading ? t.loadingEllipsis : playing ? t.pause : t.play;

  const press = (event: MouseEvent) => {
    // The button sits inside card links: a press never follows them.
    event.preventDefault();
    event.stopPropagation();
    if (!connection) return;
    if (playBlockedForChannels(advanced, isHere, channels, zoneId)) {
      toast.error(t.noChannelsConnected, { description: t.connectChannelFirst, duration: NO_CHANNEL_TOAST_MS });
      return;
    }
    // A press before the zone is connected waits for it; one that cannot be
    // carried out is shown, not only logged.
    const action = playing ? connection.player.pause() : connection.player.play();
    const shown = playing ? t.commandFailed.pause : t.commandFailed.play;
    Promise.resolve(action).catch((error: unknown) => tellFailure('Play/pause failed', shown, error));
  };

  const box = size === 'lg' ? 'h-14 w-14' : size === 'sm' ? 'h-8 w-8' : 'h-10 w-10';
  const icon = size === 'lg' ? 'h-6 w-6' : 'h-4 w-4';
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={press}
      className={clsx(
        'focus-ring inline-flex shrink-0 items-center justify-center rounded-full bg-accent text-surface hover:bg-accent/90',
        box,
        className,
      )}
    >
      {loading ? (
        <Loader2 aria-hidden className={clsx(icon, 'animate-spin')} />
      ) : playing ? (
        <Pause aria-hidden className={icon} />
      ) : (
        <Play aria-hidden className={clsx(icon, 'translate-x-px')} />
      )}
    </button>
  );
}
