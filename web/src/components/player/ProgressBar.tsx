// The song's progress: the measured position advanced while playing, capped
// at the song's length; a press and drag seeks on release. The position is
// worked out every 100 ms and kept in the slider's attributes; the bar itself
// is drawn again only when its clock text changes (once a second) and while it
// is dragged, since drawing the window costs far more than working the
// position out. The slider takes the keyboard too: arrows step 5 s, Page
// Up/Down 30 s.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { PlayStatus } from '../../shared/records';
import { screenTexts as t } from '../../texts';
import {
  dragPositionMs,
  fillFraction,
  keyboardSeekMs,
  positionValueText,
  progressPaintKey,
  shownPositionMs,
  type ShownPositionInput,
} from '../rules/player-rules';
import { songDurationText } from '../rules/text-forms';
import { usePaintedClock, usePlayerState, useZoneConnection } from './zone-hooks';
import { tellFailure } from '../failures';

export const PROGRESS_TICK_MS = 100;
// Key presses this close together step on from the last one's target: the
// zone's position may not have caught up with it yet.
const KEY_REPEAT_MS = 1_500;

export function ProgressBar() {
  const connection = useZoneConnection();
  const player = usePlayerState();
  const bar = useRef<HTMLDivElement>(null);
  const [dragMs, setDragMs] = useState<number | null>(null);
  const lastKeySeek = useRef<{ ms: number; at: number } | null>(null);

  // The zone's shared state holds the position the whole zone agrees on.
  const zoneState = connection?.queue.raw.zoneState;
  const source: ShownPositionInput = {
    status: player.status,
    positionMs: zoneState?.positionMs ?? player.positionMs,
    positionMeasuredAt: zoneState?.positionMeasuredAt ?? player.positionMeasuredAt,
    durationInSeconds: player.durationInSeconds,
  };
  const dragging = dragMs !== null;
  const now = usePaintedClock(
    player.status === PlayStatus.PLAYING,
    PROGRESS_TICK_MS,
    (at) => {
      const position = shownPositionMs(source, at);
      if (!dragging && bar.current) writePosition(bar.current, position, source.durationInSeconds);
      return progressPaintKey(position);
    },
    `${source.status}|${source.positionMs}|${source.positionMeasuredAt}|${source.durationInSeconds}`,
  );
  const position = shownPositionMs(source, now);
  const shown = dragMs ?? position;
  const duration = player.durationInSeconds ?? 0;

  const pointerMs = (event: PointerEvent) => {
    const rect = bar.current?.getBoundingClientRect();
    return rect ? dragPositionMs(event.clientX, rect, duration) : 0;
  };
  const start = (event: PointerEvent<HTMLDivElement>) => {
    if (!(duration > 0)) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    setDragMs(pointerMs(event));
  };
  const move = (event: PointerEvent) => {
    if (dragMs !== null) setDragMs(pointerMs(event));
  };
  const seek = (target: number) =>
    Promise.resolve(connection?.player.seek(target)).catch((error: unknown) =>
      tellFailure('Seek failed', t.commandFailed.seek, error),
    );
  const release = (event: PointerEvent) => {
    if (dragMs === null) return;
    const target = pointerMs(event);
    setDragMs(null);
    void seek(target);
  };
  const key = (event: KeyboardEvent) => {
    const at = Date.now();
    const last = lastKeySeek.current;
    const from = last && at - last.at < KEY_REPEAT_MS ? last.ms : shownPositionMs(source, at);
    const target = keyboardSeekMs(event.key, from, duration);
    if (target === null) return;
    event.preventDefault();
    lastKeySeek.current = { ms: target, at };
    void seek(target);
  };

  return (
    <div className="flex w-full items-center gap-2 text-xs tabular-nums text-muted">
      <span className="w-12 text-right" data-testid="progress-position">
        {songDurationText(shown / 1000)}
      </span>
      <div
        ref={bar}
        role="slider"
        aria-label={t.progress}
        aria-valuemin={0}
        aria-valuemax={Math.round(duration * 1000)}
        aria-valuenow={Math.round(shown)}
        aria-valuetext={positionValueText(shown, duration, t.positionOf)}
        aria-disabled={!(duration > 0) || undefined}
        data-position-ms={Math.round(shown)}
        tabIndex={0}
        className="focus-ring relative h-4 flex-1 cursor-pointer touch-none rounded"
        onKeyDown={key}
        onPointerDown={start}
        onPointerMove={move}
        onPointerUp={release}
        onPointerCancel={() => setDragMs(null)}
      >
        <div className="absolute inset-x-0 top-1/2 h-1 -translate-y-1/2 overflow-hidden rounded-full bg-line">
          {/* Scaled rather than sized: moving the fill then repaints it
              without laying the player bar out again. */}
          <div
            className="h-full w-full origin-left bg-accent"
            style={{ transform: `scaleX(${fillFraction(shown, duration)})` }}
          />
        </div>
      </div>
      <span className="w-12">{songDurationText(duration)}</span>
    </div>
  );
}

// The worked-out position, between drawings.
function writePosition(slider: HTMLElement, positionMs: number, durationInSeconds: number | null | undefined) {
  const value = String(Math.round(positionMs));
  slider.setAttribute('aria-valuenow', value);
  slider.setAttribute('aria-valuetext', positionValueText(positionMs, durationInSeconds, t.positionOf));
  slider.setAttribute('data-position-ms', value);
}
