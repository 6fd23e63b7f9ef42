// The only module that talks to the native side's bridge object. Every
// native command and plugin command goes through `invoke`; events arrive
// through `listen`.

import { ShellCommand } from './commands';

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

// The shell's bridge. A command answers the JSON its native handler gives;
// the caller names that answer's type (native/commands.ts lists them).
interface VelmoraIpc {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  _emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __VELMORA_IPC__?: VelmoraIpc;
  }
}

function bridge(): VelmoraIpc {
  const ipc = typeof window === 'undefined' ? undefined : window.__VELMORA_IPC__;
  if (!ipc) {
    throw 'The native bridge is not available';
  }
  return ipc;
}

export function isNative(): boolean {
  return typeof window !== 'undefined' && window.__VELMORA_IPC__ !== undefined;
}

// Resolves with the command's JSON answer; rejects with its error text.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke<T>(cmd, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

// Registers `handler` for `event`; the answer is the function that removes it.
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const eventId = await invoke<number>(ShellCommand.LISTEN, { event, handler });
  return () => invoke<void>(ShellCommand.UNLISTEN, { event, eventId });
}
