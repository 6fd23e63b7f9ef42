// What the player layout clears when the user signs out. Each step runs in
// its own guard: a failure is logged and the next step still runs.
import { zoneRegistry } from './zone-registry';
import { useZoneStore } from '../stores/zoneStore';
import { NativeService } from '../native/NativeService';
import { removeUserData } from '../stores/auth';
import { log } from '../native/log';

async function step(what: string, run: () => unknown): Promise<void> {
  try {
    await run();
  } catch (error) {
    log.error(what, error);
  }
}

export interface TeardownDeps {
  clearQueryCache: () => void;
}

export async function teardownSession(deps: TeardownDeps): Promise<void> {
  await step('Could not disconnect the zone connections', async () => {
    const connections = zoneRegistry.takeConnections();
    const outcomes = await Promise.allSettled(connections.map((c) => c.disconnect()));
    outcomes.forEach((o) => o.status === 'rejected' && log.error('Could not disconnect a zone', o.reason));
  });
  await step('Could not clear the query cache', () => deps.clearQueryCache());
  await step('Could not clear the zone store', () => useZoneStore.getState().clear());
  await step('Could not clear the native zone players', () => NativeService.clearZonePlayers());
  await step("Could not clear the shell's state store state-store.json", () => removeUserData());
}
