// The account's zones, from the service or, when it cannot be reached, as
// last fetched.
import { useQuery } from '@tanstack/react-query';
import { useVelMoraContext } from '../api/VelMoraContext';
import { zonesQuery } from '../api/zones';
import type { Zone } from '../shared/records';
import { lastKnownZones } from '../stores/zoneStore';

export interface AccountZones {
  data: Zone[];
  isLoading: boolean;
  // Why the list could not be read (with none kept from before); null when it was.
  error: unknown;
  refetch: () => unknown;
}

export function useAccountZones(): AccountZones {
  const { client, accountId } = useVelMoraContext();
  const query = useQuery(zonesQuery(client, accountId, lastKnownZones));
  return {
    data: query.data ?? [],
    isLoading: query.isPending && accountId !== '',
    error: query.error,
    refetch: query.refetch,
  };
}
