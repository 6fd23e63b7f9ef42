import { afterEach, describe, expect, it, vi } from 'vitest';
import { log, setLogSinks, type LogSinks } from './log';

function recordingSinks(native: boolean) {
  const lines: Array<{ line: string; level: number }> = [];
  const reports: Array<{ error: unknown; context: Record<string, unknown> }> = [];
  const printed: Array<{ level: string; message: string }> = [];
  const sinks: LogSinks = {
    native: () => native,
    writeLine: (line, level) => {
      lines.push({ line, level });
      return Promise.resolve();
    },
    report: (error, context) => reports.push({ error, context }),
    console: (level, message) => printed.push({ level, message }),
  };
  return { sinks, lines, reports, printed };
}

afterEach(() => setLogSinks(null));

describe('the page log', () => {
  it.each([
    ['debug', [], false],
    ['info', [], false],
    ['warn', [{ level: 4 }], false],
    ['error', [{ level: 5 }], true],
  ] as const)('in the window, %s gives log lines %j and a crash report: %s', (level, lines, reported) => {
    const out = recordingSinks(true);
    setLogSinks(out.sinks);
    log[level]('Could not read the zones', new Error('boom'));
    expect(out.lines.map(({ level: l }) => ({ level: l }))).toEqual(lines);
    expect(out.reports.length > 0).toBe(reported);
    expect(out.printed).toEqual([]);
  });

  it('writes the message with its details in words, secrets taken out', () => {
    const out = recordingSinks(true);
    setLogSinks(out.sinks);
    const failure = Object.assign(new Error('Request failed with status code 500'), {
      config: {
        method: 'get',
        url: 'http://127.0.0.1:8787/api/v1/zones?token=abc',
        headers: { Authorization: 'Bearer xyz' },
      },
      response: { status: 500 },
    });
    log.error('Could not read the zones', failure, { accessToken: 'secret' });
    const [{ line }] = out.lines;
    expect(line).toBe(
      'Could not read the zones Error: Request failed with status code 500 ' +
        '(GET http://127.0.0.1:8787/api/v1/zones answered 500) {"accessToken":"[redacted]"}',
    );
    expect(line).not.toContain('xyz');
    expect(line).not.toContain('abc');
    expect(out.reports[0].error).toBe(failure);
  });

  it('reports an error with no error object under its message', () => {
    const out = recordingSinks(true);
    setLogSinks(out.sinks);
    log.error('The zone change was refused');
    expect(String(out.reports[0].error)).toBe('Error: The zone change was refused');
  });

  it('drops a line the shell cannot take without logging it again', async () => {
    const out = recordingSinks(true);
    const writeLine = vi.fn(() => Promise.reject(new Error('no bridge')));
    setLogSinks({ ...out.sinks, writeLine });
    log.warn('Seek failed');
    await Promise.resolve();
    expect(writeLine).toHaveBeenCalledTimes(1);
    expect(out.printed).toEqual([]);
  });

  it('outside the window prints every level to the console', () => {
    const out = recordingSinks(false);
    setLogSinks(out.sinks);
    log.info('a');
    log.error('b');
    expect(out.printed).toEqual([
      { level: 'info', message: 'a' },
      { level: 'error', message: 'b' },
    ]);
    expect(out.lines).toEqual([]);
  });
});
