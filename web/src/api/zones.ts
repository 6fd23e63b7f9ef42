// The account's zone list through the query cache. Each fetched list is kept
// in the zones cache ("zone-store"), and a failed fetch answers the list of
// the last one that succeeded, so a start without network still knows the
// zones.

import type { UseQueryOptions } from '@tanstack/react-query';
import type { Zone } from '../shared/records';
import { useZoneStore } from '../stores/zoneStore';
import { whenHydrated } from '../stores/hydration';
import type { ApiClient } from './ApiClient';
import { log } from '../monitoring/log';

export const ZONES_KEY = 'GET_ZONES';

export function zonesQuery(client: ApiClient, accountId: string): UseQueryOptions<Zone[]> {
  return {
    queryKey: [ZONES_KEY, accountId],
    enabled: accountId !== '',
    queryFn: async () => {
      try {
        const zones = await client.accounts.getZones<Zone[]>(accountId);
        useZoneStore.getState().setZones(zones);
        return zones;
      } catch (error) {
        log.error('Could not fetch the zones; using the ones fetched last', error instanceof Error ? error.message : error);
        await whenHydrated(useZoneStore);
        return useZoneStore.getState().zones as Zone[];
      }
    },
  };
}
