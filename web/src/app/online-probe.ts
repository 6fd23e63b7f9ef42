import { log } from '../native/log';
// The online probe: a HEAD request to the service's health check every 10 s.
// Three failures in a row turn the page offline; one success turns it online
// again. The service's reachability, not the browser's flag, decides.

export const PROBE_PERIOD_MS = 10_000;
export const PROBE_TIMEOUT_MS = 5_000;
export const PROBE_FAILURE_THRESHOLD = 3;

// Counts failures in a row and answers the online flag to set, or null when
// the flag stays as it is.
export class FailureCount {
  private inARow = 0;

  constructor(private readonly threshold = PROBE_FAILURE_THRESHOLD) {}

  success(): boolean {
    this.inARow = 0;
    return true;
  }

  failure(): boolean | null {
    this.inARow += 1;
    return this.inARow >= this.threshold ? false : null;
  }

  get failuresInARow(): number {
    return this.inARow;
  }
}

export function healthCheckUrl(apiBase: string): string {
  return `${apiBase.replace(/\/+$/, '')}/v1/health-check`;
}

// One probe: true when the service answers 2xx within the time-out.
export async function probeOnce(
  url: string,
  fetchFn: typeof fetch = fetch,
  timeoutMs = PROBE_TIMEOUT_MS,
): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error('Health check timed out')), timeoutMs);
  try {
    const answer = await fetchFn(url, {
      method: 'HEAD',
      headers: { 'Cache-Control': 'no-cache' },
      cache: 'no-store',
      signal: abort.signal,
    });
    if (answer.status >= 200 && answer.status < 300) return true;
    log.error('Network status check failed:', new Error(`HTTP ${answer.status}`));
    return false;
  } catch (error) {
    log.error('Network status check failed:', error);
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export interface ProbeOptions {
  url: string;
  setIsOnline: (online: boolean) => void;
  fetchFn?: typeof fetch;
  periodMs?: number;
  timeoutMs?: number;
}

// Probes at once and then on every period, without waiting for a slow probe
// to finish. Answers the operation that stops it.
export function startOnlineProbe(options: ProbeOptions): () => void {
  const count = new FailureCount();
  let stopped = false;
  const run = () => {
    void probeOnce(options.url, options.fetchFn, options.timeoutMs).then((ok) => {
      if (stopped) return;
      const next = ok ? count.success() : count.failure();
      if (next !== null) options.setIsOnline(next);
    });
  };
  run();
  const timer = setInterval(run, options.periodMs ?? PROBE_PERIOD_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
