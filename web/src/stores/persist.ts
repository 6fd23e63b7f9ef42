// The persisted page stores keep {state, version: 0} under their name in the
// page's state file. The storage hands objects to the shell store as they are
// (no JSON text in between); a key that is absent or cannot be read loads as
// null, and a write that fails is logged and not retried.

import type { PersistOptions, PersistStorage, StorageValue } from 'zustand/middleware';
import { isNative } from '../native/ipc';
import { stateStore } from './shellStore';
import { log } from '../native/log';

export const PERSIST_VERSION = 0;

export function shellStorage<S>(): PersistStorage<S> {
  return {
    async getItem(name) {
      // Outside the program (a plain browser or a unit test) there is no state file.
      if (!isNative()) return null;
      try {
        return await stateStore.get<StorageValue<S>>(name);
      } catch (error) {
        log.error(`Could not read ${name} from the state store`, error);
        return null;
      }
    },
    async setItem(name, value) {
      try {
        await stateStore.set(name, value);
      } catch (error) {
        log.error(`Could not write ${name} to the state store`, error);
      }
    },
    async removeItem(name) {
      try {
        await stateStore.delete(name);
      } catch (error) {
        log.error(`Could not remove ${name} from the state store`, error);
      }
    },
  };
}

// Options of one persisted store: its name, its data members, version 0.
// Saved members replace the initial ones whole; other members keep theirs.
export function persistOptions<S, P>(name: string, partialize: (state: S) => P): PersistOptions<S, P> {
  return {
    name,
    version: PERSIST_VERSION,
    storage: shellStorage<P>(),
    partialize,
  };
}
