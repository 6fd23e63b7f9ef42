// Product analytics. With no write key configured it does nothing and loads
// nothing.

export interface Analytics {
  readonly enabled: boolean;
  identify(userId: string, traits: Record<string, unknown>): void;
  group(accountId: string): void;
  page(name?: string, properties?: Record<string, unknown>): void;
  track(event: string, properties: Record<string, unknown>): void;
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
    identify: (userId, traits) => client.identify(userId, traits as never),
    group: (accountId) => client.group(accountId),
    page: (name, properties) => (name === undefined ? client.page() : client.page(name, (properties ?? {}) as never)),
    track: (event, properties) => client.track(event, properties as never),
    anonymousId: () => client.getAnonymousId() ?? '',
  };
}
