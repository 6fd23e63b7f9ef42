// The account's zone list through the query cache. A failed fetch answers the
// list fetched last (`lastKnown`, kept by whoever shows the zones), so a start
// without network still knows the zones.

import { queryOptions } from '@tanstack/react-query';
import type { Zone } from '../shared/records';
import type { ApiClient } from './ApiClient';
import { log } from '../native/log';
import { queryKeys } from './queries';

export function zonesQuery(client: ApiClient, accountId: string, lastKnown: () => Promise<Zone[]>) {
  return queryOptions({
    queryKey: queryKeys.zones(accountId),
    enabled: accountId !== '',
    queryFn: async () => {
      try {
        return await client.accounts.getZones(accountId);
      } catch (error) {
        const kept = await lastKnown();
        // With none kept there is nothing to fall back on: the failure shows.
        if (kept.length === 0) throw error;
        log.warn('Could not fetch the zones; using the ones fetched last', error);
        return kept;
      }
    },
  });
}
