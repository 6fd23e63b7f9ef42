// The page's crash reporter, started when the script loads; it does nothing
// while the build has no DSN.
import { createCrashReporter, type CrashReporter } from '../monitoring/crashReports';
import { config } from '../config';

let reporter: CrashReporter | null = null;

export function startCrashReporter(release: string): CrashReporter {
  reporter ??= createCrashReporter(config.SENTRY_DSN, 'production', release);
  return reporter;
}

export function crashReporter(): CrashReporter {
  return reporter ?? startCrashReporter('velmora-desktop');
}
