// One open file of the shell's key-value store plugin. Every operation goes
// through one chain, so the native side receives them in the order the page
// made them (the shell runs each command as its own task and keeps no order
// between calls that are not awaited one after the other). `flush` waits for
// everything queued so far and then saves the file at once.

import { invoke } from '../native/ipc';
import { ShellCommand } from '../native/commands';

const AUTO_SAVE_MS = 100;

export class ShellStore {
  private resourceId: Promise<number> | null = null;
  private tail: Promise<unknown> = Promise.resolve();
  private sealed = false;

  constructor(readonly path: string) {}

  get<T>(key: string): Promise<T | null> {
    return this.enqueue(async (rid) => {
      const [value, exists] = await invoke<[T | null, boolean]>(ShellCommand.STORE_GET, { rid, key });
      return exists ? value : null;
    });
  }

  // Null or undefined removes the key.
  set(key: string, value: unknown): Promise<void> {
    if (this.sealed) return Promise.resolve();
    if (value === null || value === undefined) return this.delete(key);
    return this.enqueue((rid) => invoke<void>(ShellCommand.STORE_SET, { rid, key, value }));
  }

  delete(key: string): Promise<void> {
    return this.enqueue(async (rid) => {
      await invoke<boolean>(ShellCommand.STORE_DELETE, { rid, key });
    });
  }

  keys(): Promise<string[]> {
    return this.enqueue((rid) => invoke<string[]>(ShellCommand.STORE_KEYS, { rid }));
  }

  clear(): Promise<void> {
    return this.enqueue((rid) => invoke<void>(ShellCommand.STORE_CLEAR, { rid }));
  }

  // From now on values are no longer written (deletes, clear and flush still
  // run): sign-out seals the store before it empties it, so that nothing
  // still pending in this page (a store's change, a debounced zone record)
  // can bring a key back before the reload.
  seal(): void {
    this.sealed = true;
  }

  get isSealed(): boolean {
    return this.sealed;
  }

  // Waits for every operation queued before it, then writes the file now.
  flush(): Promise<void> {
    return this.enqueue((rid) => invoke<void>(ShellCommand.STORE_SAVE, { rid }));
  }

  private enqueue<T>(operation: (rid: number) => Promise<T>): Promise<T> {
    const run = this.tail.then(async () => operation(await this.resource()));
    this.tail = run.catch(() => undefined);
    return run;
  }

  private resource(): Promise<number> {
    if (this.resourceId === null) {
      this.resourceId = invoke<number>(ShellCommand.STORE_LOAD, {
        path: this.path,
        options: { autoSave: AUTO_SAVE_MS },
      });
      // A failed open is tried again by the next operation.
      this.resourceId.catch(() => {
        this.resourceId = null;
      });
    }
    return this.resourceId;
  }
}

// The page's own state: the signed-in user, the persisted stores and the
// zones' records. Every part of the page shares this one handle.
export const stateStore = new ShellStore('state-store.json');
