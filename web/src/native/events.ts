// Listening to a set of native events: names are registered one by one,
// each registration awaited before the next; a failed one is logged and the
// rest go on, so a partial set of listeners may stay in force.

import { listen, type EventHandler, type UnlistenFn } from './ipc';
import { log } from './log';

export interface Subscription {
  name: string;
  unlisten: UnlistenFn;
}

export async function subscribeEach<T>(
  names: readonly string[],
  handler: (name: string) => EventHandler<T>,
  failureMessage: string,
): Promise<Subscription[]> {
  const subscriptions: Subscription[] = [];
  for (const name of names) {
    try {
      subscriptions.push({ name, unlisten: await listen<T>(name, handler(name)) });
    } catch (error) {
      log.error(`${failureMessage}${name}`, error);
    }
  }
  return subscriptions;
}

// Stops every listener; `onFailure` reports each one that could not stop.
export async function unsubscribeEach(
  subscriptions: Subscription[],
  onFailure: (name: string, error: unknown) => void,
): Promise<void> {
  for (const { name, unlisten } of subscriptions) {
    try {
      await unlisten();
    } catch (error) {
      onFailure(name, error);
    }
  }
}
