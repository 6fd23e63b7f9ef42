// The account's zones, from the service or, when it cannot be reached, as
// last fetched.
import { useQuery } from '@tanstack/react-query';
import { useVelMoraContext } from '../api/VelMoraProvider';
import { useZoneStore } from '../stores/zoneStore';
import type { ZoneSummary } from '../stores/records';

export const ZONES_KEY = 'GET_ZONES';

function listOf(body: unknown): ZoneSummary[] {
  if (Array.isArray(body)) return body as ZoneSummary[];
  const data = (body as { data?: unknown } | null)?.data;
  return Array.isArray(data) ? (data as ZoneSummary[]) : [];
}

export function useAccountZones(): { data: ZoneSummary[]; isLoading: boolean } {
  const { client, accountId } = useVelMoraContext();
  const query = useQuery({
    queryKey: [ZONES_KEY, accountId],
    enabled: accountId !== '',
    queryFn: async () => {
      try {
        const zones = listOf(await client.accounts.getZones(accountId, {}));
        useZoneStore.getState().setZones(zones);
        return zones;
      } catch (error) {
        console.error('Could not load the zones', error);
        return useZoneStore.getState().zones;
      }
    },
  });
  return { data: query.data ?? [], isLoading: query.isPending && accountId !== '' };
}
