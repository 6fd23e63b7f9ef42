// Leaving and entering a session both end in a full reload of the window.
// The state file is saved 100 ms after a change, so a reload right after a
// write could beat the save: every reload here first waits for the queued
// writes and an explicit save of the file.

import { appEvents } from '../appEvents';
import { NativeService } from '../native/NativeService';
import { removeUserData, setAuthUserData, type AuthAnswer } from './auth';
import { stateStore } from './shellStore';
import { useZoneStore } from './zoneStore';
import { log } from '../native/log';

export const SIGN_IN_PATH = '/sign-in';

export interface SessionDeps {
  // Opens `path` as a fresh page (a full reload).
  reloadAt?: (path: string) => void;
  // Empties the page's query cache.
  clearQueryCache?: () => void;
}

function defaultReloadAt(path: string): void {
  window.location.assign(path);
}

async function guarded(what: string, step: () => unknown): Promise<void> {
  try {
    await step();
  } catch (error) {
    log.error(`Sign-out: could not ${what}`, error);
  }
}

// Waits until everything written so far is in the file.
export async function saveStateNow(): Promise<void> {
  try {
    await stateStore.flush();
  } catch (error) {
    log.error('Could not save the state store', error);
  }
}

export async function signOut(deps: SessionDeps = {}): Promise<void> {
  appEvents.emit('logout', { phase: 'before' });
  stateStore.seal();
  await guarded('clear the zone selection', () => useZoneStore.getState().clear());
  await guarded('clear the query cache', () => deps.clearQueryCache?.());
  await guarded('clear the zone players', () => NativeService.clearZonePlayers());
  await guarded('clear the state store', () => removeUserData());
  await saveStateNow();
  (deps.reloadAt ?? defaultReloadAt)(SIGN_IN_PATH);
  appEvents.emit('logout', { phase: 'after' });
}

// Stores the signed-in user and reloads once the record is on disk.
export async function completeSignIn(answer: AuthAnswer, path = '/', deps: SessionDeps = {}): Promise<void> {
  await setAuthUserData(answer);
  await saveStateNow();
  (deps.reloadAt ?? defaultReloadAt)(path);
}
