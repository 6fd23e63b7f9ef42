import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { progressPaintKey } from '../rules/player-rules';
import { usePaintedClock } from './zone-hooks';

// A position that moves with the (fake) clock from 0 at the start.
function moving(start: number) {
  const worked: number[] = [];
  const tick = (at: number) => {
    worked.push(at - start);
    return progressPaintKey(at - start);
  };
  return { tick, worked };
}

describe('the painted clock', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('works the position out every period but draws only when the drawing changes', () => {
    const start = Date.now();
    const song = moving(start);
    let renders = 0;
    renderHook(() => {
      renders += 1;
      return usePaintedClock(true, 100, song.tick, 'playing');
    });
    const rendersAtStart = renders;
    // One step at a time: React draws once per act.
    for (let step = 0; step < 20; step += 1) {
      act(() => {
        vi.advanceTimersByTime(100);
      });
    }
    expect(song.worked.length).toBeGreaterThanOrEqual(20);
    // Two seconds: the text changes once a second, so two drawings instead
    // of twenty.
    expect(renders - rendersAtStart).toBe(2);
  });

  it('moves its clock to the time of the change, stands still while not running, and reads the clock on new inputs', () => {
    const start = Date.now();
    const song = moving(start);
    const { result, rerender } = renderHook(({ running, inputs }) => usePaintedClock(running, 100, song.tick, inputs), {
      initialProps: { running: true, inputs: 'a' },
    });
    act(() => {
      vi.advanceTimersByTime(1_050);
    });
    // The text changed at 1 s.
    expect(result.current - start).toBe(1_000);

    rerender({ running: false, inputs: 'a' });
    const stopped = result.current;
    const worked = song.worked.length;
    act(() => {
      vi.advanceTimersByTime(3_000);
    });
    expect(result.current).toBe(stopped);
    expect(song.worked.length).toBe(worked);

    rerender({ running: false, inputs: 'b' });
    expect(result.current).toBe(Date.now());
  });
});

describe('the painted clock in a minimised window', () => {
  let visibility: DocumentVisibilityState = 'visible';
  const setVisibility = (state: DocumentVisibilityState) => {
    visibility = state;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    vi.useRealTimers();
    Reflect.deleteProperty(document, 'visibilityState');
  });

  it('rests while hidden and reads the time again when shown', () => {
    const start = Date.now();
    const song = moving(start);
    const { result } = renderHook(() => usePaintedClock(true, 100, song.tick, 'playing'));
    act(() => setVisibility('hidden'));
    const worked = song.worked.length;
    act(() => {
      vi.advanceTimersByTime(5_000);
    });
    expect(song.worked.length).toBe(worked);

    act(() => setVisibility('visible'));
    expect(result.current).toBe(Date.now());
    act(() => {
      vi.advanceTimersByTime(1_000);
    });
    expect(song.worked.length).toBeGreaterThan(worked + 5);
  });
});

describe('what the progress bar draws', () => {
  it.each([
    ['start', 0, '0:00'],
    ['the fill alone moving draws nothing', 250, '0:00'],
    ['the text counts whole seconds', 1_999, '0:01'],
    ['past a minute', 61_000, '1:01'],
  ])('%s', (_, positionMs, key) => {
    expect(progressPaintKey(positionMs)).toBe(key);
  });
});
