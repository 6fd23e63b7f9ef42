// Each test runs as a fresh page start: modules (and so the stores) load
// anew over a stand-in shell whose files the test prepares first. Writes
// still queued when a test ends reach the stand-in before it goes.

import { afterEach, beforeEach, vi } from 'vitest';
import { installShellStandIn, removeShellStandIn, type ShellStandIn } from './shellStandIn';

export function freshPageEachTest(): { readonly shell: ShellStandIn } {
  const current = {} as { shell: ShellStandIn };
  beforeEach(() => {
    vi.resetModules();
    current.shell = installShellStandIn();
    localStorage.clear();
  });
  afterEach(async () => {
    const { stateStore } = await import('../stores/shellStore');
    await stateStore.flush().catch(() => undefined);
    removeShellStandIn();
  });
  return current;
}
