// Work that the first screen does not need (crash reports, analytics) waits
// until the page is idle after its first screen, or at most a few seconds.
const LONGEST_WAIT_MS = 3_000;

let idle: Promise<void> | null = null;

export function afterFirstScreen(): Promise<void> {
  idle ??= new Promise<void>((resolve) => {
    if (typeof window.requestIdleCallback === 'function') {
      window.requestIdleCallback(() => resolve(), { timeout: LONGEST_WAIT_MS });
    } else {
      window.setTimeout(resolve, LONGEST_WAIT_MS);
    }
  });
  return idle;
}
