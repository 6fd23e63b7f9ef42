// The page's crash reporter. With no DSN configured (development, tests) it
// does nothing and loads nothing; every event passes through the scrubber
// before it leaves. Its library is a chunk of its own, fetched by load() after
// the first screen: what is reported before that is held and sent on load.

import { scrub } from './scrub';

export interface CrashReporter {
  readonly enabled: boolean;
  captureException(error: unknown, context?: Record<string, unknown>): void;
  setUser(user: { id: string; email?: string; accountId?: string } | null): void;
  // Fetches and starts the library; later calls answer the same promise.
  load(): Promise<void>;
}

const idle: CrashReporter = {
  enabled: false,
  captureException: () => undefined,
  setUser: () => undefined,
  load: () => Promise.resolve(),
};

type Sentry = typeof import('@sentry/react');

// Where traces may follow a request: addresses relative to the page, the
// loopback development host, and the service's own hosts, never the
// analytics hosts (they are third parties: a trace header would tell them
// about the service's requests, and their CORS rules refuse it).
export function traceTargets(
  serviceAddresses: readonly string[],
  analyticsAddresses: readonly string[],
): Array<string | RegExp> {
  const origin = (address: string) => {
    try {
      return new URL(address).origin;
    } catch {
      return null;
    }
  };
  const excluded = new Set(analyticsAddresses.map(origin).filter((o): o is string => o !== null));
  const hosts = [...new Set(serviceAddresses.map(origin).filter((o): o is string => o !== null && !excluded.has(o)))];
  const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return [
    /^\/(?!\/)/,
    /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?(\/|$)/,
    ...hosts.map((host) => new RegExp(`^${escaped(host)}(/|$)`)),
  ];
}

async function startSentry(
  dsn: string,
  environment: string,
  release: string,
  tracePropagationTargets: Array<string | RegExp>,
): Promise<Sentry> {
  const Sentry = await import('@sentry/react');
  Sentry.init({
    dsn,
    environment,
    release,
    // Traces of every load and navigation, replays of one visit in ten with
    // text masked and media blocked, and console output at every level.
    tracesSampleRate: 1.0,
    tracePropagationTargets,
    replaysSessionSampleRate: 0.1,
    integrations: [
      Sentry.browserTracingIntegration(),
      Sentry.replayIntegration({ maskAllText: true, blockAllMedia: true }),
      Sentry.captureConsoleIntegration({ levels: ['debug', 'info', 'warn', 'error', 'log', 'assert', 'trace'] }),
    ],
    beforeSend: (event) => scrub(event) as typeof event,
    beforeBreadcrumb: (breadcrumb) => scrub(breadcrumb) as typeof breadcrumb,
  });
  return Sentry;
}

export function createCrashReporter(
  dsn: string,
  environment: string,
  release: string,
  tracePropagationTargets: Array<string | RegExp> = traceTargets([], []),
): CrashReporter {
  if (dsn === '') return idle;
  let sentry: Sentry | null = null;
  let loading: Promise<void> | null = null;
  // Calls made before the library is there, in their order.
  const held: ((s: Sentry) => void)[] = [];
  const run = (call: (s: Sentry) => void) => (sentry ? call(sentry) : held.push(call));
  return {
    enabled: true,
    captureException: (error, context) =>
      run((s) => s.captureException(error, { extra: scrub(context) as Record<string, unknown> })),
    setUser: (user) => run((s) => s.setUser(user)),
    load: () =>
      (loading ??= startSentry(dsn, environment, release, tracePropagationTargets).then((started) => {
        sentry = started;
        held.splice(0).forEach((call) => call(started));
      })),
  };
}
