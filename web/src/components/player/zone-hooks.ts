// The selected zone as the player screens read it: its connection, player
// state, queue data and devices, each from its page store.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useZoneStore } from '../../stores/zoneStore';
import { useQueueStore, type ZoneQueueData } from '../../stores/queueStore';
import { useDeviceStore, activeDevice, type ZoneDeviceData } from '../../stores/deviceStore';
import { usePlayerStore, initialPlayerState } from '../../stores/playerStore';
import { useSettingsStore } from '../../stores/settingsStore';
import { useRegisteredConnection } from '../zone-registry';
import { PlayStatus, type ZoneContext } from '../../shared/records';
import type { PlayerState } from '../../zone/player-deps';

const IDLE_PLAYER: PlayerState = initialPlayerState();

export function useSelectedZoneId(): string {
  return useZoneStore((s) => s.selected.id);
}

export function useZoneConnection(zoneId?: string) {
  const selected = useSelectedZoneId();
  const id = zoneId ?? selected;
  return useRegisteredConnection(id);
}

export function usePlayerState(zoneId?: string): PlayerState {
  const selected = useSelectedZoneId();
  const id = zoneId ?? selected;
  return usePlayerStore((s) => s.states[id] ?? IDLE_PLAYER);
}

export function useQueueData(zoneId?: string): ZoneQueueData | undefined {
  const selected = useSelectedZoneId();
  const id = zoneId ?? selected;
  return useQueueStore((s) => s.states[id]);
}

export function useZoneDevices(zoneId?: string): ZoneDeviceData | undefined {
  const selected = useSelectedZoneId();
  const id = zoneId ?? selected;
  return useDeviceStore((s) => s.states[id]);
}

// The zone's active device, and whether that is this program.
export function useActiveDevice(zoneId?: string) {
  const data = useZoneDevices(zoneId);
  const active = data ? activeDevice(data.devices) : undefined;
  return { active, home: data?.home, isHere: !!active && active.deviceId === data?.home.deviceId };
}

export function useAdvancedMode(): boolean {
  return useSettingsStore((s) => s.advancedMode);
}

export function isContext(context: ZoneContext | undefined, type: number, id: string): boolean {
  return !!context && context.type === type && context.id === id;
}

export function isBusy(status: number): boolean {
  return status === PlayStatus.LOADING;
}

// The wall clock, read again every `periodMs` while `running`.
export function useTicker(running: boolean, periodMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!running) return;
    const timer = window.setInterval(() => setNow(Date.now()), periodMs);
    return () => window.clearInterval(timer);
  }, [running, periodMs]);
  return now;
}

// A clock for a drawing that follows the time but changes less often than it
// is worked out. While `running`, `tick` runs every `periodMs` with the time
// and answers what the screen would show then; the returned clock moves (and
// the component draws again) only when that answer changes. Work that shows
// nothing (attributes read by assistive technology) belongs in `tick`. A new
// `inputs` (what the drawing is worked out from) reads the clock again at once.
// While the window is hidden (minimised) nothing is shown, so the clock rests
// and reads the time again when the window shows.
export function usePaintedClock(
  running: boolean,
  periodMs: number,
  tick: (now: number) => string,
  inputs: string,
): number {
  const shown = usePageShown();
  const [now, setNow] = useState(() => Date.now());
  const latestTick = useRef(tick);
  useLayoutEffect(() => {
    latestTick.current = tick;
  });
  useEffect(() => {
    const start = Date.now();
    setNow(start);
    if (!running || !shown) return;
    let drawn = latestTick.current(start);
    const timer = window.setInterval(() => {
      const at = Date.now();
      const drawing = latestTick.current(at);
      if (drawing === drawn) return;
      drawn = drawing;
      setNow(at);
    }, periodMs);
    return () => window.clearInterval(timer);
  }, [running, shown, periodMs, inputs]);
  return now;
}

function subscribeToShown(onChange: () => void): () => void {
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
}

// Whether the page is on screen: false while its window is minimised.
export function usePageShown(): boolean {
  return useSyncExternalStore(subscribeToShown, () => document.visibilityState !== 'hidden');
}
