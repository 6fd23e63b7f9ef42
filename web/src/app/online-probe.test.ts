import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FailureCount, healthCheckUrl, probeOnce, startOnlineProbe } from './online-probe';

describe('failures in a row', () => {
  // s = success, f = failure; the flag set after each probe (null: unchanged).
  it.each([
    ['f', [null]],
    ['ff', [null, null]],
    ['fff', [null, null, false]],
    ['ffff', [null, null, false, false]],
    ['ffs', [null, null, true]],
    ['ffsff', [null, null, true, null, null]],
    ['ffsfff', [null, null, true, null, null, false]],
    ['fffs', [null, null, false, true]],
    ['s', [true]],
  ])('%s', (probes, flags) => {
    const count = new FailureCount();
    expect([...probes].map((p) => (p === 's' ? count.success() : count.failure()))).toEqual(flags);
  });
});

describe('one probe', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined));
  afterEach(() => vi.restoreAllMocks());

  const answering = (status: number) => vi.fn(async () => new Response(null, { status })) as unknown as typeof fetch;

  it.each([
    [200, true],
    [204, true],
    [299, true],
    [301, false],
    [404, false],
    [503, false],
  ])('status %s -> %s', async (status, ok) => {
    expect(await probeOnce('http://x/api/v1/health-check', answering(status))).toBe(ok);
  });

  it('sends HEAD with no-cache to the health check', async () => {
    const fetchFn = answering(200);
    await probeOnce(healthCheckUrl('http://127.0.0.1:1/api/'), fetchFn);
    const [url, init] = (fetchFn as unknown as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(url).toBe('http://127.0.0.1:1/api/v1/health-check');
    expect(init.method).toBe('HEAD');
    expect(init.headers).toEqual({ 'Cache-Control': 'no-cache' });
  });

  it('counts a network error as a failure and logs it', async () => {
    const fetchFn = vi.fn(async () => {
      throw new TypeError('Load failed');
    }) as unknown as typeof fetch;
    expect(await probeOnce('http://x', fetchFn)).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Network status check failed:', expect.any(TypeError));
  });

  it('gives up after the time-out', async () => {
    vi.useFakeTimers();
    try {
      const fetchFn = vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise<Response>((_resolve, reject) =>
            init.signal?.addEventListener('abort', () => reject(init.signal?.reason)),
          ),
      ) as unknown as typeof fetch;
      const outcome = probeOnce('http://x', fetchFn, 5_000);
      await vi.advanceTimersByTimeAsync(4_999);
      expect(fetchFn).toHaveBeenCalledOnce();
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the probe over time', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('probes at once, then every 10 s, and goes offline at the third failure', async () => {
    const statuses = [503, 503, 503, 200];
    const fetchFn = vi.fn(
      async () => new Response(null, { status: statuses.shift() ?? 200 }),
    ) as unknown as typeof fetch;
    const flags: boolean[] = [];
    const stop = startOnlineProbe({ url: 'http://x', fetchFn, setIsOnline: (f) => flags.push(f) });
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchFn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(flags).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(flags).toEqual([false]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(flags).toEqual([false, true]);
    stop();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(fetchFn).toHaveBeenCalledTimes(4);
  });

  it('starts the next probe on time while one is still waiting', async () => {
    const fetchFn = vi.fn(() => new Promise<Response>(() => undefined)) as unknown as typeof fetch;
    const stop = startOnlineProbe({
      url: 'http://x',
      fetchFn,
      setIsOnline: () => undefined,
      timeoutMs: 60_000,
    });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fetchFn).toHaveBeenCalledTimes(3);
    stop();
  });
});
