// The services told who the signed-in user is: the page's crash reporter,
// the native crash reporter and the analytics service, in this order.
import { NativeService } from '../native/NativeService';
import { analytics, analyticsContext, initialiseAnalytics } from './analytics-service';
import { crashReporter, loadCrashReporter } from '../monitoring/crash-reporter';
import { analyticsTraits } from './user';
import type { User } from '../shared/records';
import { log } from '../native/log';

export interface Tracker {
  name: string;
  initialise(): Promise<void> | void;
  identify(user: User): Promise<void> | void;
}

export const pageCrashTracker: Tracker = {
  name: 'page crash reports',
  initialise: () => loadCrashReporter(),
  identify: (user) => {
    crashReporter().setUser({ id: user.id, email: user.email, accountId: user.accountId ?? '' });
  },
};

export const nativeCrashTracker: Tracker = {
  name: 'native crash reports',
  initialise: () => undefined,
  identify: async (user) => {
    try {
      await NativeService.setSentryUser({
        id: user.id,
        email: user.email,
        accountId: user.accountId ?? '',
      });
    } catch (error) {
      log.error(`Could not identify user ${user.id}`, error);
    }
  },
};

export const analyticsTracker: Tracker = {
  name: 'analytics',
  initialise: () => initialiseAnalytics(),
  identify: (user) => {
    analytics().identify(user.id, { ...analyticsTraits(user), context: analyticsContext() });
    if (user.accountId) analytics().group(user.accountId);
  },
};

export const TRACKERS: readonly Tracker[] = [pageCrashTracker, nativeCrashTracker, analyticsTracker];

// Starts every tracker at once and waits for all; failures are logged only.
export async function initialiseTrackers(trackers: readonly Tracker[]): Promise<void> {
  try {
    const outcomes = await Promise.allSettled(trackers.map(async (t) => t.initialise()));
    outcomes.forEach((outcome, i) => {
      if (outcome.status === 'rejected') {
        log.error(`Could not initialise ${trackers[i].name}`, outcome.reason);
      }
    });
  } catch (error) {
    log.error('Error initialising trackers', error);
  }
}

export async function identifyUser(trackers: readonly Tracker[], user: User): Promise<void> {
  for (const tracker of trackers) {
    try {
      await tracker.identify(user);
    } catch (error) {
      log.error(`Could not identify the user to ${tracker.name}`, error);
    }
  }
}
