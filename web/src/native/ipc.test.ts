// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { invoke, isNative, listen, type NativeEvent } from './ipc';

// A stand-in for the native bridge with the same surface: it keeps the
// listeners like the injected script does and answers a few commands.
function installStandIn() {
  const handlers = new Map<number, { event: string; fn: (e: NativeEvent<unknown>) => void }>();
  let next = 1;
  const ipc = {
    invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
      if (cmd === 'plugin:event|listen') {
        const id = next++;
        handlers.set(id, { event: args.event as string, fn: args.handler as (e: NativeEvent<unknown>) => void });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') {
        handlers.delete(args.eventId as number);
        return Promise.resolve(null);
      }
      if (cmd === 'plugin:app|version') return Promise.resolve('1.14.0');
      return Promise.reject(`Command ${cmd} not found`);
    },
    _emit(event: string, payload: unknown) {
      for (const [id, h] of handlers) if (h.event === event) h.fn({ event, id, payload });
    },
  };
  (globalThis as unknown as { window: Window }).window = { __VELMORA_IPC__: ipc } as unknown as Window;
  return ipc;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('ipc', () => {
  it('resolves answers and rejects with the error text', async () => {
    installStandIn();
    expect(isNative()).toBe(true);
    await expect(invoke('plugin:app|version')).resolves.toBe('1.14.0');
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('delivers events until unlisten', async () => {
    const ipc = installStandIn();
    const seen: unknown[] = [];
    const unlisten = await listen<string[]>('deep-link://new-url', (e) => seen.push(e.payload));
    ipc._emit('deep-link://new-url', ['velmora://auth?app_code=1']);
    ipc._emit('other', 1);
    await unlisten();
    ipc._emit('deep-link://new-url', ['ignored']);
    expect(seen).toEqual([['velmora://auth?app_code=1']]);
  });

  it('rejects outside the program', async () => {
    expect(isNative()).toBe(false);
    await expect(invoke('get_speakers')).rejects.toBe('The native bridge is not available');
  });
});
