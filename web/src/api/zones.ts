// The account's zone list through the query cache. Each fetched list is kept
// in the zones cache ("zone-store"), and a failed fetch answers the list of
// the last one that succeeded, so a start without network still knows the
// zones.

import type { UseQueryOptions } from '@tanstack/react-query';
import type { Zone } from '../shared/records';
import { useZoneStore } from '../stores/zoneStore';
import { whenHydrated } from '../stores/hydration';
import type { ApiClient } from './ApiClient';
import { log } from '../native/log';
import { queryKeys } from './queries';

// Only a list of zones with their ids and names is kept: anything else would
// be on disk for every later start without the service.
export function isZoneList(value: unknown): value is Zone[] {
  return (
    Array.isArray(value) &&
    value.every(
      (zone: unknown) =>
        typeof zone === 'object' &&
        zone !== null &&
        typeof (zone as Zone).id === 'string' &&
        typeof (zone as Zone).name === 'string',
    )
  );
}

export function zonesQuery(client: ApiClient, accountId: string): UseQueryOptions<Zone[]> {
  return {
    queryKey: queryKeys.zones(accountId),
    enabled: accountId !== '',
    queryFn: async () => {
      try {
        const zones: unknown = await client.accounts.getZones(accountId);
        if (!isZoneList(zones)) throw new Error('The zones answer is not a list of zones');
        useZoneStore.getState().setZones(zones);
        return zones;
      } catch (error) {
        await whenHydrated(useZoneStore);
        const kept = useZoneStore.getState().zones as Zone[];
        // With none kept there is nothing to fall back on: the failure shows.
        if (kept.length === 0) throw error;
        log.warn('Could not fetch the zones; using the ones fetched last', error);
        return kept;
      }
    },
  };
}
