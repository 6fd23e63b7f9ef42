// The page's crash reporter. With no DSN configured (development, tests) it
// does nothing; every event passes through the scrubber before it leaves.

import * as Sentry from '@sentry/react';
import { scrub } from './scrub';

export interface CrashReporter {
  readonly enabled: boolean;
  captureException(error: unknown, context?: Record<string, unknown>): void;
  setUser(user: { id: string; email?: string; accountId?: string } | null): void;
}

const idle: CrashReporter = {
  enabled: false,
  captureException: () => undefined,
  setUser: () => undefined,
};

export function createCrashReporter(dsn: string, environment: string, release: string): CrashReporter {
  if (dsn === '') return idle;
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
  return {
    enabled: true,
    captureException: (error, context) => Sentry.captureException(error, { extra: scrub(context) as Record<string, unknown> }),
    setUser: (user) => Sentry.setUser(user),
  };
}
