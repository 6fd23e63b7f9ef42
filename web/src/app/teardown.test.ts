import { describe, expect, it, vi } from 'vitest';
import { freshPageEachTest } from '../testing/freshPage';
import { shellLogLines } from '../testing/logLines';

const page = freshPageEachTest();

describe('the session teardown on sign-out', () => {
  it('disconnects and forgets every zone, clears the caches, the native players and the state file', async () => {
    const { teardownSession } = await import('./teardown');
    const { zoneRegistry } = await import('./zone-registry');
    const { useZoneStore } = await import('../stores/zoneStore');
    const { stateStore } = await import('../stores/shellStore');
    await stateStore.set('auth', { userId: 'u' });
    useZoneStore.getState().changeZone({ id: 'zone-1', name: 'Bar' });
    const disconnected: string[] = [];
    for (const id of ['zone-1', 'zone-2']) {
      zoneRegistry.addConnection(id, { zoneId: id, disconnect: async () => void disconnected.push(id) } as never);
    }
    const clearQueryCache = vi.fn();

    await teardownSession({ clearQueryCache });

    expect(disconnected).toEqual(['zone-1', 'zone-2']);
    expect(zoneRegistry.allConnections()).toEqual([]);
    expect(clearQueryCache).toHaveBeenCalledOnce();
    expect(useZoneStore.getState().selected).toEqual({ id: '', name: '' });
    expect(localStorage.getItem('defaultZoneId')).toBeNull();
    expect(page.shell.commands().map((c) => c.cmd)).toContain('clear_zone_players');
    expect(await stateStore.keys()).toEqual([]);
  });

  it('goes on past a step that fails, and names the step', async () => {
    page.shell.failures.set('clear_zone_players', 'Failed to send command: channel closed');
    const { teardownSession } = await import('./teardown');
    const { stateStore } = await import('../stores/shellStore');
    await stateStore.set('auth', { userId: 'u' });
    await teardownSession({
      clearQueryCache: () => {
        throw new Error('cache busy');
      },
    });
    expect(shellLogLines(page.shell)).toEqual(
      expect.arrayContaining([
        'Could not clear the query cache Error: cache busy',
        'Could not clear the native zone players Failed to send command: channel closed',
      ]),
    );
    expect(await stateStore.keys()).toEqual([]);
  });
});
