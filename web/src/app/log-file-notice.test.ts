import { describe, expect, it } from 'vitest';
import { showLogFileProblem, type LogFileNoticeDeps } from './log-file-notice';
import { texts } from '../texts';

function deps(problem: string | null, stored = new Map<string, string>()) {
  const shown: [string, string][] = [];
  const value: LogFileNoticeDeps = {
    readProblem: () => Promise.resolve(problem),
    show: (text, reason) => shown.push([text, reason]),
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, item) => void stored.set(key, item),
    },
  };
  return { value, shown, stored };
}

describe('the log file notice', () => {
  it('shows the problem once, across the page reloads of one window', async () => {
    const reason = 'could not open log file "/var/x/Velmora.log": Permission denied';
    const first = deps(reason);
    expect(await showLogFileProblem(first.value)).toBe(true);
    expect(first.shown).toEqual([[texts.logFileProblem, reason]]);

    const reloaded = deps(reason, first.stored);
    expect(await showLogFileProblem(reloaded.value)).toBe(false);
    expect(reloaded.shown).toEqual([]);
  });

  it.each([null, ''])('shows nothing when the log file is written (%j)', async (problem) => {
    const state = deps(problem);
    expect(await showLogFileProblem(state.value)).toBe(false);
    expect(state.shown).toEqual([]);
    expect(state.stored.size).toBe(0);
  });
});
