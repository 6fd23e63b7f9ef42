// Product analytics. With no write key configured it does nothing and loads
// nothing.

export interface Analytics {
  readonly enabled: boolean;
  identify(userId: string, traits: Record<string, unknown>): void;
  group(accountId: string): void;
  page(name?: string): void;
  track(event: string, properties: Record<string, unknown>): void;
}

export const idleAnalytics: Analytics = {
  enabled: false,
  identify: () => undefined,
  group: () => undefined,
  page: () => undefined,
  track: () => undefined,
};

export async function createAnalytics(writeKey: string, dataPlaneUrl: string): Promise<Analytics> {
  if (writeKey === '' || dataPlaneUrl === '') return idleAnalytics;
  const { RudderAnalytics } = await import('@rudderstack/analytics-js');
  const client = new RudderAnalytics();
  client.load(writeKey, dataPlaneUrl);
  return {
    enabled: true,
    identify: (userId, traits) => client.identify(userId, traits as never),
    group: (accountId) => client.group(accountId),
    page: (name) => (name === undefined ? client.page() : client.page(name)),
    track: (event, properties) => client.track(event, properties as never),
  };
}
