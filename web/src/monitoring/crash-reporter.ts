// The page's crash reporter, made when the script loads; it does nothing
// while the build has no DSN. Its library loads after the first screen
// (load()); errors that reach the window before then are held for it.
import { createCrashReporter, traceTargets, type CrashReporter } from './crashReports';
import { config } from '../config';

let reporter: CrashReporter | null = null;
let stopHolding: () => void = () => undefined;

function holdEarlyErrors(target: CrashReporter): void {
  if (!target.enabled) return;
  const onError = (event: ErrorEvent) => target.captureException(event.error ?? event.message);
  const onRejection = (event: PromiseRejectionEvent) => target.captureException(event.reason);
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  stopHolding = () => {
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
  };
}

export function startCrashReporter(release: string): CrashReporter {
  if (reporter === null) {
    const service = [
      config.ENDPOINT,
      `${config.TYPESENSE.PROTOCOL}://${config.TYPESENSE.HOST}:${config.TYPESENSE.PORT}`,
    ];
    const analytics = [config.ANALYTICS_DATA_PLANE_URL, config.ANALYTICS_CDN_URL, config.ANALYTICS_CONFIG_URL];
    reporter = createCrashReporter(config.SENTRY_DSN, 'production', release, traceTargets(service, analytics));
    holdEarlyErrors(reporter);
  }
  return reporter;
}

export function crashReporter(): CrashReporter {
  return reporter ?? startCrashReporter('velmora-desktop');
}

// Fetches and starts the library; from then on it watches the window itself.
export async function loadCrashReporter(): Promise<void> {
  await crashReporter().load();
  stopHolding();
}
