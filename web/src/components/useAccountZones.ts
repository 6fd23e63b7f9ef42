// The account's zones, from the service or, when it cannot be reached, as
// last fetched.
import { useQuery } from '@tanstack/react-query';
import { useVelMoraContext } from '../api/VelMoraProvider';
import { zonesQuery } from '../api/zones';
import type { Zone } from '../shared/records';

export function useAccountZones(): { data: Zone[]; isLoading: boolean } {
  const { client, accountId } = useVelMoraContext();
  const query = useQuery(zonesQuery(client, accountId));
  return { data: query.data ?? [], isLoading: query.isPending && accountId !== '' };
}
