// The page log's lines of a test, as they would reach Velmora.log.
import { afterEach } from 'vitest';
import { setLogSinks } from '../native/log';

afterEach(() => setLogSinks(null));

export function recordLogLines(): string[] {
  const lines: string[] = [];
  setLogSinks({
    native: () => true,
    writeLine: (line) => {
      lines.push(line);
      return Promise.resolve();
    },
    report: () => undefined,
    console: () => undefined,
  });
  return lines;
}

// The lines a page sent to the shell's log command (a page loaded afresh
// has its own log module: its lines are found at the shell).
export function shellLogLines(shell: { calls: Array<{ cmd: string; args: unknown }> }): string[] {
  return shell.calls
    .filter((call) => call.cmd === 'plugin:log|log')
    .map((call) => (call.args as { message: string }).message);
}
