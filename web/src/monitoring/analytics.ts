// Product analytics. With no write key configured it does nothing and loads
// nothing.

// What an event or a user carries: plain values and objects of them, as
// the analytics client takes them.
export type AnalyticsValue = string | number | boolean | null | undefined | AnalyticsValues;
export interface AnalyticsValues {
  [key: string]: AnalyticsValue;
}

export interface Analytics {
  readonly enabled: boolean;
  identify(userId: string, traits: AnalyticsValues): void;
  group(accountId: string): void;
  page(name?: string, properties?: AnalyticsValues): void;
  track(event: string, properties: AnalyticsValues): void;
  // The id of this installation before anybody signs in; empty while off.
  anonymousId(): string;
}

export const idleAnalytics: Analytics = {
  enabled: false,
  identify: () => undefined,
  group: () => undefined,
  page: () => undefined,
  track: () => undefined,
  anonymousId: () => '',
};

export interface AnalyticsAddresses {
  dataPlaneUrl: string;
  // The source configuration; the client reads it instead of its vendor's.
  configUrl: string;
  // Device-mode destination and plugin scripts.
  cdnUrl: string;
}

export async function createAnalytics(writeKey: string, addresses: AnalyticsAddresses): Promise<Analytics> {
  if (writeKey === '' || addresses.dataPlaneUrl === '') return idleAnalytics;
  const { RudderAnalytics } = await import('@rudderstack/analytics-js');
  const client = new RudderAnalytics();
  const cdn = addresses.cdnUrl.replace(/\/+$/, '');
  client.load(writeKey, addresses.dataPlaneUrl, {
    configUrl: addresses.configUrl,
    destSDKBaseURL: `${cdn}/js-integrations`,
    pluginsSDKBaseURL: `${cdn}/plugins`,
  });
  return {
    enabled: true,
    identify: (userId, traits) => client.identify(userId, traits),
    group: (accountId) => client.group(accountId),
    page: (name, properties) => (name === undefined ? client.page() : client.page(name, properties ?? {})),
    track: (event, properties) => client.track(event, properties),
    anonymousId: () => client.getAnonymousId() ?? '',
  };
}
