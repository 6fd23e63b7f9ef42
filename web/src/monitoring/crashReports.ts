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

async function startSentry(dsn: string, environment: string, release: string): Promise<Sentry> {
  const Sentry = await import('@sentry/react');
  Sentry.init({
    dsn,
    environment,
    release,
    // Traces of every load and navigation, replays of one visit in ten with
    // text masked and media blocked, and console output at every level.
    tracesSampleRate: 1.0,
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

export function createCrashReporter(dsn: string, environment: string, release: string): CrashReporter {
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
      (loading ??= startSentry(dsn, environment, release).then((started) => {
        sentry = started;
        held.splice(0).forEach((call) => call(started));
      })),
  };
}
