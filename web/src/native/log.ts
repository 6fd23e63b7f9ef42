// The page's log. In the window, warnings and errors become lines of
// Velmora.log through the shell's log command (under the page's own target),
// and errors also go to the crash reporter when it is on. Outside the window
// (a browser in development, the unit tests) everything goes to the console.
// This is the only module of the page that writes to the console.
import { crashReporter } from '../monitoring/crash-reporter';
import { invoke, isNative } from './ipc';
import { ShellCommand } from './commands';
import { scrubText } from '../monitoring/scrub';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

// The shell's levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
const SHELL_LEVEL: Record<LogLevel, number> = { debug: 2, info: 3, warn: 4, error: 5 };

export interface LogSinks {
  // Whether the page runs in the program's window (asked at each line).
  native(): boolean;
  // One line for Velmora.log at the shell's level.
  writeLine(line: string, level: number): Promise<unknown>;
  report(error: unknown, context: Record<string, unknown>): void;
  console(level: LogLevel, message: string, details: unknown[]): void;
}

const defaultSinks = (): LogSinks => ({
  native: isNative,
  writeLine: (message, level) => invoke(ShellCommand.LOG, { message, level }),
  report: (error, context) => crashReporter().captureException(error, context),
  console: (level, message, details) => console[level](message, ...details),
});

let sinks: LogSinks | null = null;
const currentSinks = () => (sinks ??= defaultSinks());

// Tests put their own sinks in; null goes back to the real ones.
export function setLogSinks(replacement: LogSinks | null): void {
  sinks = replacement;
}

interface HttpFailure {
  response?: { status?: number };
  config?: { method?: string; url?: unknown };
}

// One detail in words: an error by its name and message (a failed request
// also by its method, address and status, never its headers), text as it is,
// anything else as JSON. Secrets are taken out before the text leaves.
export function describe(detail: unknown): string {
  if (detail instanceof Error) {
    const failure = detail as Error & HttpFailure;
    const request =
      typeof failure.config?.url === 'string'
        ? ` (${(failure.config.method ?? 'get').toUpperCase()} ${failure.config.url.split('?')[0]}` +
          `${failure.response?.status !== undefined ? ` answered ${failure.response.status}` : ''})`
        : '';
    return scrubText(`${detail.name}: ${detail.message}${request}`);
  }
  if (typeof detail === 'string') return scrubText(detail);
  try {
    return scrubText(JSON.stringify(detail) ?? String(detail));
  } catch {
    return String(detail);
  }
}

export function logLine(message: string, details: readonly unknown[]): string {
  return [scrubText(message), ...details.map(describe)].join(' ');
}

function write(level: LogLevel, message: string, details: unknown[]): void {
  const out = currentSinks();
  if (!out.native()) {
    out.console(level, message, details);
    return;
  }
  if (level === 'warn' || level === 'error') {
    // A line that cannot be written has nowhere else to go: it is dropped
    // rather than logged again.
    out.writeLine(logLine(message, details), SHELL_LEVEL[level]).catch(() => undefined);
  }
  if (level === 'error') {
    const error = details.find((detail) => detail instanceof Error) ?? new Error(message);
    out.report(error, { message: logLine(message, details) });
  }
}

export const log = {
  debug: (message: string, ...details: unknown[]) => write('debug', message, details),
  info: (message: string, ...details: unknown[]) => write('info', message, details),
  warn: (message: string, ...details: unknown[]) => write('warn', message, details),
  error: (message: string, ...details: unknown[]) => write('error', message, details),
};
