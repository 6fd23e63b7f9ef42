// A stand-in for the shell's bridge object with the same surface as the one
// the program injects: `invoke` and `_emit`. Arguments cross as JSON, as they
// do in the program, and the key-value store plugin keeps its files in memory
// with the plugin's answer forms. Native commands are recorded and answered by
// the test's own table.

import type { NativeEvent } from '../native/ipc';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// A fixed answer, or a function of the command's arguments.
type Answer = unknown;

export interface ShellStandIn {
  calls: Call[];
  // Files of the store plugin: file name -> key -> value, as last saved.
  savedFiles: Map<string, Record<string, unknown>>;
  // Values in memory (what `get` answers), per file name.
  files: Map<string, Map<string, unknown>>;
  answers: Map<string, Answer>;
  failures: Map<string, string>;
  emit(event: string, payload: unknown): void;
  commands(prefix?: string): Call[];
}

// Resource and listener ids are never given twice in a test file: a late
// write of an earlier test's page (a debounced store, say) names an id that
// the next test's stand-in does not know, and so fails instead of landing in
// that test's files.
let nextId = 1;

export function installShellStandIn(): ShellStandIn {
  const calls: Call[] = [];
  const files = new Map<string, Map<string, unknown>>();
  const savedFiles = new Map<string, Record<string, unknown>>();
  const resources = new Map<number, string>();
  const handlers = new Map<number, { event: string; fn: (e: NativeEvent<unknown>) => void }>();
  const answers = new Map<string, Answer>();
  const failures = new Map<string, string>();

  const fileOf = (args: Record<string, unknown>): Map<string, unknown> => {
    const name = resources.get(args.rid as number);
    if (name === undefined) throw `resource id ${String(args.rid)} is invalid`;
    return files.get(name)!;
  };

  const storeCommands: Record<string, (args: Record<string, unknown>) => unknown> = {
    load: (args) => {
      const path = args.path as string;
      if (!files.has(path)) files.set(path, new Map(Object.entries(savedFiles.get(path) ?? {})));
      const rid = nextId++;
      resources.set(rid, path);
      return rid;
    },
    get: (args) => {
      const file = fileOf(args);
      const key = args.key as string;
      return [file.has(key) ? file.get(key) : null, file.has(key)];
    },
    set: (args) => {
      fileOf(args).set(args.key as string, args.value ?? null);
      return null;
    },
    has: (args) => fileOf(args).has(args.key as string),
    delete: (args) => fileOf(args).delete(args.key as string),
    clear: (args) => {
      fileOf(args).clear();
      return null;
    },
    keys: (args) => [...fileOf(args).keys()],
    entries: (args) => [...fileOf(args).entries()],
    save: (args) => {
      savedFiles.set(resources.get(args.rid as number)!, Object.fromEntries(fileOf(args)));
      return null;
    },
  };

  const ipc = {
    invoke(cmd: string, rawArgs: Record<string, unknown> = {}): Promise<unknown> {
      const handler = rawArgs.handler;
      // What crosses to the native side is JSON: undefined members vanish.
      const args = JSON.parse(JSON.stringify({ ...rawArgs, handler: undefined })) as Record<string, unknown>;
      calls.push({ cmd, args });
      const failure = failures.get(cmd);
      if (failure !== undefined) return Promise.reject(failure);
      if (cmd === 'plugin:event|listen') {
        const id = nextId++;
        handlers.set(id, { event: args.event as string, fn: handler as (e: NativeEvent<unknown>) => void });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') {
        handlers.delete(args.eventId as number);
        return Promise.resolve(null);
      }
      if (cmd.startsWith('plugin:store|')) {
        const body = storeCommands[cmd.slice('plugin:store|'.length)];
        try {
          return Promise.resolve(body(args));
        } catch (error) {
          return Promise.reject(error);
        }
      }
      if (answers.has(cmd)) {
        const answer = answers.get(cmd);
        return Promise.resolve(
          typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer,
        );
      }
      if (cmd.startsWith('plugin:')) return Promise.reject(`Command ${cmd} not found`);
      return Promise.resolve(null);
    },
    _emit(event: string, payload: unknown) {
      for (const [id, h] of handlers) if (h.event === event) h.fn({ event, id, payload });
    },
  };

  const w = (globalThis as unknown as { window?: Window }).window;
  if (w) {
    Object.defineProperty(w, '__VELMORA_IPC__', { value: ipc, configurable: true, writable: true });
  } else {
    (globalThis as unknown as { window: Window }).window = { __VELMORA_IPC__: ipc } as unknown as Window;
  }

  return {
    calls,
    files,
    savedFiles,
    answers,
    failures,
    emit: (event, payload) => ipc._emit(event, payload),
    commands: (prefix) =>
      calls.filter((c) => (prefix === undefined ? !c.cmd.startsWith('plugin:') : c.cmd.startsWith(prefix))),
  };
}

export function removeShellStandIn(): void {
  const w = (globalThis as unknown as { window?: Record<string, unknown> }).window;
  if (w && '__VELMORA_IPC__' in w) delete w.__VELMORA_IPC__;
}
