// Pure rules of the player bar, the progress bar, the device panel and the
// take-over dialog. Times are passed in; nothing here reads a clock.
import { PlayStatus, type DeviceState } from '../../shared/records';
import { songDurationText } from './text-forms';

// A device whose last state message is older than this counts as gone.
export const MS_BEFORE_OFFLINE = 3 * 30_000;

export const DeviceStatus = {
  OFFLINE: 'offline',
  ONLINE: 'online',
  CONNECTED: 'connected',
  CONNECTED_OFFLINE: 'connected-offline',
  DISABLED: 'disabled',
} as const;
export type DeviceStatus = (typeof DeviceStatus)[keyof typeof DeviceStatus];

export interface ShownPositionInput {
  // A `PlayStatus`; a number the native side adds later is not refused.
  status: number;
  positionMs?: number | null;
  positionMeasuredAt?: number | null;
  durationInSeconds?: number | null;
}

// The position the bar shows: the measured position, advanced by the time
// since it was measured while the zone plays, never past the song's end.
export function shownPositionMs(input: ShownPositionInput, now: number): number {
  const base = input.positionMs ?? 0;
  const measuredAt = input.positionMeasuredAt ?? 0;
  const advanced = input.status === PlayStatus.PLAYING && measuredAt > 0 ? base + Math.max(0, now - measuredAt) : base;
  const durationMs = (input.durationInSeconds ?? 0) * 1000;
  const clamped = durationMs > 0 ? Math.min(advanced, durationMs) : advanced;
  return Math.max(0, clamped);
}

// How much of the bar is filled, 0 to 1; nothing while the length is unknown.
export function fillFraction(
  positionMs: number | null | undefined,
  durationInSeconds: number | null | undefined,
): number {
  const durationMs = (durationInSeconds ?? 0) * 1000;
  if (!(durationMs > 0)) return 0;
  return Math.min(1, Math.max(0, (positionMs ?? 0) / durationMs));
}

// What the progress bar draws for a position: the bar is drawn again only
// when this changes. That is its clock text, once a second; the fill follows
// it then. Moving the fill each time it gains a pixel would draw the window up
// to ten times a second on a short song across a wide bar, and on a machine
// without a GPU every drawing costs both the program and its web process
// about the same, however small the change.
export function progressPaintKey(positionMs: number): string {
  return songDurationText(positionMs / 1000);
}

// The position under the pointer while dragging on the bar.
export function dragPositionMs(
  pointerX: number,
  bar: { left: number; width: number },
  durationInSeconds: number | null | undefined,
): number {
  if (!(bar.width > 0)) return 0;
  const fraction = Math.min(1, Math.max(0, (pointerX - bar.left) / bar.width));
  return Math.round(fraction * (durationInSeconds ?? 0) * 1000);
}

// Keyboard steps of the song position slider.
export const SEEK_STEP_MS = 5_000;
export const SEEK_PAGE_MS = 30_000;

// Where a key moves the song position to, or null for a key the slider does
// not take (or while the song's length is unknown).
export function keyboardSeekMs(
  key: string,
  positionMs: number,
  durationInSeconds: number | null | undefined,
): number | null {
  const durationMs = Math.round((durationInSeconds ?? 0) * 1000);
  if (!(durationMs > 0)) return null;
  const steps: Record<string, number> = {
    ArrowRight: SEEK_STEP_MS,
    ArrowUp: SEEK_STEP_MS,
    ArrowLeft: -SEEK_STEP_MS,
    ArrowDown: -SEEK_STEP_MS,
    PageUp: SEEK_PAGE_MS,
    PageDown: -SEEK_PAGE_MS,
  };
  let target: number;
  if (key === 'Home') target = 0;
  else if (key === 'End') target = durationMs;
  else if (key in steps) target = positionMs + steps[key];
  else return null;
  return Math.round(Math.min(durationMs, Math.max(0, target)));
}

// The spoken value of the song position: "1:06 of 3:12".
export function positionValueText(
  positionMs: number,
  durationInSeconds: number | null | undefined,
  of: (position: string, duration: string) => string,
): string {
  return of(songDurationText(positionMs / 1000), songDurationText(durationInSeconds ?? 0));
}

// The spoken value of a 0 to 1 volume in whole percent.
export function volumePercent(volume: number): number {
  return Math.round(Math.min(1, Math.max(0, volume)) * 100);
}

export function isStale(device: Pick<DeviceState, 'lastCommunicationStateUpdateId'>, now: number): boolean {
  const last = device.lastCommunicationStateUpdateId;
  return last !== undefined && last !== null && now - last > MS_BEFORE_OFFLINE;
}

// `linkedHere`: the device is this program, and its channel to the zone is
// up now; it is never offline to itself, whatever its last report says.
export function deviceStatus(
  device: Pick<DeviceState, 'isActive' | 'lastCommunicationStateUpdateId'>,
  now: number,
  linkedHere = false,
): DeviceStatus {
  const stale = !linkedHere && isStale(device, now);
  if (device.isActive) return stale ? DeviceStatus.CONNECTED_OFFLINE : DeviceStatus.CONNECTED;
  return stale ? DeviceStatus.OFFLINE : DeviceStatus.ONLINE;
}

// The label of a status in the device list: only offline and connected have one.
export function deviceStatusLabel(status: DeviceStatus): string {
  if (status === DeviceStatus.OFFLINE) return 'Offline';
  if (status === DeviceStatus.CONNECTED) return 'Connected';
  return '';
}

// The device list: this device first, then the others, active before
// inactive, each group in the order received.
export function panelDevices<D extends Pick<DeviceState, 'deviceId' | 'isActive'>>(
  thisDevice: D | undefined,
  zoneDevices: readonly D[],
): D[] {
  const others = zoneDevices.filter((device) => device.deviceId !== thisDevice?.deviceId);
  const active = others.filter((device) => device.isActive);
  const inactive = others.filter((device) => !device.isActive);
  return [...(thisDevice ? [thisDevice] : []), ...active, ...inactive];
}

export const DEFAULT_SPEAKER_NAME = 'Default Speaker';

// The speakers list: the default speaker first, the rest by name (the order
// the system reports is kept only where it is meaningful, on macOS and iOS).
export function orderedSpeakers<S extends { device: { device_name: string } }>(
  speakers: readonly S[],
  keepReportedOrder: boolean,
): S[] {
  const defaults = speakers.filter((s) => s.device.device_name === DEFAULT_SPEAKER_NAME);
  const rest = speakers.filter((s) => s.device.device_name !== DEFAULT_SPEAKER_NAME);
  if (!keepReportedOrder) rest.sort((a, b) => a.device.device_name.localeCompare(b.device.device_name));
  return [...defaults, ...rest];
}

// In Advanced Mode, play on the active device needs at least one channel
// that is enabled for the zone.
export function playBlockedForChannels(
  advancedMode: boolean,
  activeHere: boolean,
  channelsBySpeaker: Record<string, ReadonlyArray<{ enabled: boolean; zoneId?: string }>>,
  zoneId: string,
): boolean {
  if (!advancedMode || !activeHere) return false;
  return !Object.values(channelsBySpeaker).some((channels) =>
    channels.some((channel) => channel.enabled && channel.zoneId === zoneId),
  );
}

export function takeOverTitle(zoneName: string, zoneCount: number): string {
  return zoneCount > 1 ? `${zoneName} is streaming from` : 'You are listening on';
}

export function machineKind(userAgent: string): 'phone' | 'tablet' | 'device' {
  if (/iPad|Tablet|PlayBook|Silk|(Android(?!.*Mobile))/i.test(userAgent)) return 'tablet';
  if (/Mobi|iPhone|iPod|Android.*Mobile|Windows Phone/i.test(userAgent)) return 'phone';
  return 'device';
}

// The take-over dialog opens once per zone selection, while another device
// is the zone's active one, and never on the zones page.
export interface TakeOverInput {
  zoneId: string | undefined;
  activeDeviceId: string | undefined;
  thisDeviceId: string | undefined;
  onZonesPage: boolean;
  shownForZone: string | undefined;
}

export function shouldOfferTakeOver(input: TakeOverInput): boolean {
  if (input.onZonesPage || !input.zoneId || !input.activeDeviceId) return false;
  if (input.activeDeviceId === input.thisDeviceId) return false;
  return input.shownForZone !== input.zoneId;
}
