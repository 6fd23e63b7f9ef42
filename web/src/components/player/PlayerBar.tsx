// The player bar at the foot of every page of the player layout: the song,
// the transport, shuffle, queue, volume, progress and the device bar.
import { lazy, Suspense, useEffect } from 'react';
import * as Popover from '@radix-ui/react-popover';
import { ChevronsUpDown, Loader2, Shuffle, SkipBack, SkipForward, Volume2, VolumeX, X } from 'lucide-react';
import { Link } from 'react-router-dom';
import clsx from 'clsx';
import { PlayStatus, ShuffleMode } from '../../shared/records';
import { useOnlineStore } from '../../stores/onlineStore';
import { useZoneStore } from '../../stores/zoneStore';
import { screenTexts as t } from '../../texts';
import { texts } from '../../texts';
import { CachedImage } from '../CachedImage';
import { artworkOf, useCurrentSong } from './current-song';
import { DevicePanel } from './DevicePanel';
import { ProgressBar } from './ProgressBar';
import { VolumeSlider } from './VolumeSlider';
import { ZonePlayButton } from './ZonePlayButton';
import {
  useActiveDevice,
  useAdvancedMode,
  usePlayerState,
  useQueueData,
  useSelectedZoneId,
  useZoneConnection,
} from './zone-hooks';
import { useSpeakerStore } from '../../stores/speakerStore';
import { playBlockedForChannels } from '../rules/player-rules';
import { log } from '../../native/log';

// The queue's list (with its drag and drop) is fetched when the queue is
// first opened: the first screen does not show it.
const QueueList = lazy(() => import('./QueueList').then((module) => ({ default: module.QueueList })));

const PLAY_TARGET_ID = 'player-play';

// The first stop of the keyboard on every page of the player layout: one
// press takes the focus past the navigation and the page to Play.
export function SkipToPlayer() {
  return (
    <a
      href={`#${PLAY_TARGET_ID}`}
      className="focus-ring sr-only left-2 top-2 z-50 rounded-md bg-panel px-3 py-2 text-sm text-ink focus:not-sr-only focus:fixed"
      onClick={(event) => {
        event.preventDefault();
        document.querySelector<HTMLElement>(`#${PLAY_TARGET_ID} button`)?.focus();
      }}
    >
      {texts.skipToPlayer}
    </a>
  );
}

function run(action: unknown, what: string) {
  Promise.resolve(action).catch((error: unknown) => log.error(what, error));
}

// The web view plays as media playback where it offers the choice.
function usePlaybackAudioType() {
  useEffect(() => {
    const session = (navigator as Navigator & { audioSession?: { type: string } }).audioSession;
    if (session) session.type = 'playback';
  }, []);
}

function NowPlaying() {
  const { song, playlist } = useCurrentSong();
  const { status } = usePlayerState();
  const isOnline = useOnlineStore((s) => s.isOnline);
  if (!song) {
    return (
      <div className="flex h-[60px] min-w-0 items-center">
        {status === PlayStatus.LOADING && (
          <Loader2 aria-label={t.loadingEllipsis} className="h-5 w-5 animate-spin text-muted" />
        )}
      </div>
    );
  }
  return (
    <div className="flex min-w-0 items-center gap-3" data-testid="now-playing">
      <CachedImage path={artworkOf(playlist, song)} alt="" className="h-[60px] w-[60px] shrink-0 rounded" />
      <div className="flex min-w-0 flex-col">
        <span className="truncate text-sm font-medium text-ink" data-testid="now-playing-song">
          {song.name}
        </span>
        {playlist && (
          <Link
            to={isOnline ? `/playlist/${playlist.id}` : '#'}
            onClick={(event) => !isOnline && event.preventDefault()}
            className="truncate text-xs text-muted hover:text-ink"
          >
            {playlist.name}
          </Link>
        )}
      </div>
    </div>
  );
}

function Transport() {
  const connection = useZoneConnection();
  const { status } = usePlayerState();
  const data = useQueueData();
  const loading = status === PlayStatus.LOADING;
  const shuffled = data?.shuffle === ShuffleMode.ON;
  return (
    <div className="flex items-center justify-center gap-2">
      <button
        type="button"
        className={clsx('icon-btn focus-ring', loading && 'cursor-wait')}
        aria-label={t.previous}
        title={t.previousSong}
        onClick={() => run(connection?.queue.prev(), 'Previous failed')}
      >
        <SkipBack aria-hidden className="h-5 w-5" />
      </button>
      <span id={PLAY_TARGET_ID} className="contents">
        <ZonePlayButton />
      </span>
      <button
        type="button"
        className={clsx('icon-btn focus-ring', loading && 'cursor-wait')}
        aria-label={t.next}
        title={t.nextSong}
        onClick={() => run(connection?.queue.next(), 'Next failed')}
      >
        <SkipForward aria-hidden className="h-5 w-5" />
      </button>
      <button
        type="button"
        className={clsx('icon-btn focus-ring', shuffled && 'bg-raised text-accent')}
        aria-label={t.shuffle}
        aria-pressed={shuffled}
        title={shuffled ? t.unshuffleQueue : t.shuffleQueue}
        onClick={() => run(connection?.queue.shuffle(shuffled ? ShuffleMode.OFF : ShuffleMode.ON), 'Shuffle failed')}
      >
        <Shuffle aria-hidden className="h-4 w-4" />
      </button>
    </div>
  );
}

function QueuePopover() {
  return (
    <Popover.Root>
      <Popover.Trigger className="icon-btn focus-ring" title={t.queue} aria-label={t.musicQueue}>
        <img src="/assets/icons/queue.svg" alt="" className="h-5 w-5" />
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content side="top" align="end" sideOffset={8} className="menu z-30 w-[min(92vw,24rem)] p-0">
          <div className="flex items-center justify-between border-b border-line px-3 py-2">
            <h2 className="text-sm font-semibold text-ink">{t.musicQueue}</h2>
            <Popover.Close className="icon-btn focus-ring" aria-label={t.close}>
              <X aria-hidden className="h-4 w-4" />
            </Popover.Close>
          </div>
          <div className="max-h-[50vh] overflow-y-auto p-2">
            <Suspense fallback={<Loader2 aria-hidden className="mx-auto h-5 w-5 animate-spin text-muted" />}>
              <QueueList variant="popover" />
            </Suspense>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

function VolumeControl() {
  const connection = useZoneConnection();
  const { volume } = usePlayerState();
  const set = (value: number) => run(connection?.player.setVolume(value), 'Volume failed');
  // No value is shown until the zone's own volume is known: a default shown
  // first would jump when the zone's record arrives.
  if (volume === undefined) return <div className="h-9 w-[7.5rem]" data-testid="volume-unknown" />;
  const level = volume;
  return (
    <div className="flex items-center gap-1">
      {level > 0 ? (
        <button type="button" className="icon-btn focus-ring" aria-label={t.mute} title={t.mute} onClick={() => set(0)}>
          <Volume2 aria-hidden className="h-5 w-5" />
        </button>
      ) : (
        <button
          type="button"
          className="icon-btn focus-ring"
          aria-label={t.unmute}
          title={t.unmute}
          onClick={() => set(1)}
        >
          <VolumeX aria-hidden className="h-5 w-5" />
        </button>
      )}
      <VolumeSlider value={level} onChange={set} label={t.volume} className="w-24" />
    </div>
  );
}

// In Advanced Mode a zone that this device plays but no channel serves is
// silent: the bar says how to give it one.
function ConnectChannelHint() {
  const zoneId = useSelectedZoneId();
  const advanced = useAdvancedMode();
  const { isHere } = useActiveDevice();
  const channels = useSpeakerStore((s) => s.channels);
  if (!playBlockedForChannels(advanced, isHere, channels, zoneId)) return null;
  return (
    <p role="status" className="text-xs text-muted" data-testid="connect-channel-hint">
      {t.connectChannelHint}
    </p>
  );
}

function DeviceBar() {
  const zoneName = useZoneStore((s) => s.selected.name);
  return (
    <div className="order-first flex items-center justify-between gap-2 sm:order-last" data-testid="device-bar">
      <DevicePanel />
      {/* The bar sits inside the zone picker's root: this trigger opens it. */}
      <Popover.Trigger className="btn-ghost focus-ring ml-auto flex items-center gap-2 text-xs">
        <span className="truncate text-ink">{zoneName}</span>
        <span className="text-muted">{texts.changeZone}</span>
        <ChevronsUpDown aria-hidden className="h-3.5 w-3.5" />
      </Popover.Trigger>
    </div>
  );
}

export function PlayerBar() {
  usePlaybackAudioType();
  return (
    <footer className="flex shrink-0 flex-col gap-2 border-t border-line bg-panel px-3 py-2" data-testid="player-bar">
      <div className="grid grid-cols-[minmax(0,1fr)_auto] items-center gap-3 sm:grid-cols-[minmax(0,1fr)_auto_minmax(0,1fr)]">
        <NowPlaying />
        <Transport />
        <div className="col-span-2 flex items-center justify-end gap-2 sm:col-span-1">
          <QueuePopover />
          <VolumeControl />
        </div>
      </div>
      <div className="flex flex-col gap-1">
        <ProgressBar />
        <ConnectChannelHint />
        <DeviceBar />
      </div>
    </footer>
  );
}
