// Pure rules of zone synchronisation: queue stepping, shuffle orders, device
// names, listening milestones, positions. No clocks or I/O of their own: the
// caller passes the times and the random source.
import {
  PlayStatus,
  RepeatMode,
  SongProgress,
  type DeviceState,
  type QueueItem,
  type ZoneState,
} from '../shared/records';
import type { TrackedDeviceState } from './zone-client-ports';

export function clampIndex(index: number, length: number): number {
  if (length === 0 || index < 0) return 0;
  return index >= length ? length - 1 : index;
}

// Fisher–Yates over a copy: from the last index down to 1, each element
// swaps with a uniformly drawn index from 0 to its own.
export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const copy = [...list];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

export interface Step {
  index: number;
  // The current song plays again (a REPEAT song action is due).
  isRepeat: boolean;
}

// The item after `index`, or null when the zone should stop. `removedAt` is
// set when the current item has just left the queue at that index: the item
// that now stands there is the next one, whatever the index was.
export function chooseNext(length: number, index: number, repeat: RepeatMode, removedAt?: number): Step | null {
  if (length === 0) return null;
  if (removedAt !== undefined) {
    if (removedAt < length) return { index: removedAt, isRepeat: false };
    return repeat === RepeatMode.OFF ? null : { index: 0, isRepeat: false };
  }
  if (repeat === RepeatMode.SONG) return { index: clampIndex(index, length), isRepeat: true };
  if (index >= length - 1) return repeat === RepeatMode.QUEUE ? { index: 0, isRepeat: false } : null;
  return { index: index + 1, isRepeat: false };
}

export function choosePrevious(length: number, index: number, repeat: RepeatMode): Step | null {
  if (length === 0) return null;
  if (repeat === RepeatMode.SONG || (index <= 0 && repeat !== RepeatMode.QUEUE)) {
    return { index: clampIndex(index, length), isRepeat: true };
  }
  if (index <= 0) return { index: length - 1, isRepeat: false };
  return { index: Math.min(index - 1, length - 1), isRepeat: false };
}

export function sameItem(a: QueueItem, b: QueueItem): boolean {
  return a.id === b.id && a.type === b.type && a.removeAfterPlayback === b.removeAfterPlayback;
}

export function insertItem(queue: readonly QueueItem[], at: number, item: QueueItem): QueueItem[] {
  const copy = [...queue];
  copy.splice(at, 0, item);
  return copy;
}

// The queue without the item at `at`, and where the current index lands.
export function removeItem(
  queue: readonly QueueItem[],
  at: number,
  currentIndex: number,
): { queue: QueueItem[]; index: number } {
  const copy = [...queue];
  copy.splice(at, 1);
  const index = at < currentIndex ? currentIndex - 1 : currentIndex;
  return { queue: copy, index: clampIndex(index, copy.length) };
}

// Puts `current` back at `place` in an order that holds it somewhere.
// Answers null when the order does not hold it.
export function keepInPlace(order: readonly QueueItem[], current: QueueItem, place: number): QueueItem[] | null {
  const at = order.findIndex((item) => item.id === current.id);
  if (at < 0) return null;
  const rest = [...order];
  const [item] = rest.splice(at, 1);
  rest.splice(place, 0, item);
  return rest;
}

// Shuffle off: the context's songs first, the added ones after, each part in
// its present order.
export function contextFirst(queue: readonly QueueItem[], contextSongIds: ReadonlySet<string>): QueueItem[] {
  const inContext = queue.filter((item) => contextSongIds.has(item.id));
  const added = queue.filter((item) => !contextSongIds.has(item.id));
  return [...inContext, ...added];
}

// The current position: PLAYING advances from its measuring time to
// `serverNow`; any other status stands still. Both times are server time.
export function currentPositionMs(
  state: Pick<ZoneState, 'playStatus' | 'positionMs' | 'positionMeasuredAt'>,
  serverNow: number,
): number {
  if (state.playStatus === PlayStatus.PLAYING && state.positionMeasuredAt) {
    return state.positionMs + (serverNow - state.positionMeasuredAt);
  }
  return state.positionMs;
}

const SUFFIX = /^(.*) \((\d+)\)$/;

export function baseName(name: string): string {
  const match = SUFFIX.exec(name);
  return match ? match[1] : name;
}

// The new name of this device when another device of the zone has its name,
// else null. "Hall" beside "Hall" and "Hall (3)" becomes "Hall (4)".
export function renameOnClash(ownId: string, name: string, devices: readonly DeviceState[]): string | null {
  const others = devices.filter((device) => device.deviceId !== ownId);
  if (!others.some((device) => device.name === name)) return null;
  const base = baseName(name);
  let highest = 1;
  for (const device of others) {
    if (baseName(device.name) !== base) continue;
    const match = SUFFIX.exec(device.name);
    highest = Math.max(highest, match ? Number(match[2]) : 1);
  }
  return `${base} (${highest + 1})`;
}

const MILESTONES: ReadonlyArray<[number, SongProgress]> = [
  [75, SongProgress.LISTENED_75],
  [50, SongProgress.LISTENED_50],
  [25, SongProgress.LISTENED_25],
];

// The highest milestone that the position reaches and that was not sent yet;
// at most one per update.
export function pickMilestone(
  positionMs: number,
  durationMs: number,
  sent: ReadonlySet<SongProgress>,
): SongProgress | null {
  if (!(durationMs > 0)) return null;
  const percent = Math.floor((positionMs * 100) / durationMs);
  for (const [threshold, milestone] of MILESTONES) {
    if (percent >= threshold && !sent.has(milestone)) return milestone;
  }
  return null;
}

// Ids this installation used for the zone before and that have been silent
// for at least three tracking intervals.
export function silentDeviceIds(
  tracked: readonly TrackedDeviceState[],
  ownId: string,
  localNow: number,
  trackedDeviceInterval: number,
): string[] {
  return tracked
    .filter(
      (device) => device.deviceId !== ownId && localNow - device.lastCommunicationTime >= 3 * trackedDeviceInterval,
    )
    .map((device) => device.deviceId);
}
