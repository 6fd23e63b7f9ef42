// The page's one analytics service: started once per page load by the
// trackers, off (and quiet) while its settings are empty. Every call carries
// the application's context.
import { createAnalytics, idleAnalytics, type Analytics, type AnalyticsValues } from '../monitoring/analytics';
import { config } from '../config';
import { osType, osVersion } from '../native/os';
import { useAppVersionStore } from '../stores/appVersionStore';
import { log } from '../native/log';

export const APP_NAME = 'velmora-desktop';
export const APP_NAMESPACE = 'com.velmoraapp';

let service: Analytics = idleAnalytics;
let context: AnalyticsValues | null = null;

export function analytics(): Analytics {
  return service;
}

// Built once, on first use.
export function analyticsContext(): AnalyticsValues {
  if (context === null) {
    context = {
      app: {
        name: APP_NAME,
        namespace: APP_NAMESPACE,
        version: useAppVersionStore.getState().currentVersion,
      },
      os: { name: osType(), version: osVersion() },
    };
  }
  return context;
}

export function missingAnalyticsSettings(settings: Record<string, string>): string[] {
  return Object.entries(settings)
    .filter(([, value]) => value.trim() === '')
    .map(([name]) => name);
}

export async function initialiseAnalytics(): Promise<void> {
  const missing = missingAnalyticsSettings({
    'write key': config.ANALYTICS_WRITE_KEY,
    'data-plane address': config.ANALYTICS_DATA_PLANE_URL,
    'CDN address': config.ANALYTICS_CDN_URL,
    'configuration address': config.ANALYTICS_CONFIG_URL,
    'application name': APP_NAME,
    'application namespace': APP_NAMESPACE,
  });
  if (missing.length > 0) {
    log.error(`Analytics is off; these settings are empty: ${missing.join(', ')}`);
    return;
  }
  service = await createAnalytics(config.ANALYTICS_WRITE_KEY, {
    dataPlaneUrl: config.ANALYTICS_DATA_PLANE_URL,
    configUrl: config.ANALYTICS_CONFIG_URL,
    cdnUrl: config.ANALYTICS_CDN_URL,
  });
}

export function trackEvent(name: string, properties: AnalyticsValues): void {
  service.track(name, { ...properties, context: analyticsContext() });
}
