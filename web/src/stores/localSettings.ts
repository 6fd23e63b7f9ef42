// The two values the page keeps in the web view's local storage rather than
// in the state file; sign-out removes the first and keeps the second.

const DEFAULT_ZONE_ID = 'defaultZoneId';
const DEVICE_NAME = 'deviceName';

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export const localSettings = {
  getDefaultZoneId: (): string | null => storage()?.getItem(DEFAULT_ZONE_ID) ?? null,
  setDefaultZoneId: (zoneId: string): void => storage()?.setItem(DEFAULT_ZONE_ID, zoneId),
  removeDefaultZoneId: (): void => storage()?.removeItem(DEFAULT_ZONE_ID),
  // An optional name for this program's device; nothing in the program writes it.
  getDeviceName: (): string | null => storage()?.getItem(DEVICE_NAME) ?? null,
};
