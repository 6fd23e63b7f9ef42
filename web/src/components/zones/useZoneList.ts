// The zones page's list: changes show at once, go to the service, are put
// back when refused, and the list is then read again in every case.
import { useQueryClient } from '@tanstack/react-query';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { useZoneStore } from '../../stores/zoneStore';
import { useAccountZones } from '../useAccountZones';
import { queryKeys } from '../../api/queries';
import type { ZoneSummary } from '../../stores/records';
import { deleteZoneSchema, firstProblem, renameZoneSchema, createZoneSchema } from '../rules/zone-name';
import { selectionAfterDeletion, withNewZone, withRenamedZone, withoutZone } from '../rules/zone-list-rules';
import { toast } from 'sonner';
import { log } from '../../native/log';
import { screenTexts as t } from '../../texts';
import { failureMessage } from '../failures';

type ZoneChange = keyof typeof t.zoneChangeRefused;

export function useZoneList() {
  const { client, accountId } = useVelMoraContext();
  const queryClient = useQueryClient();
  const zones = useAccountZones();
  const queryKey = queryKeys.zones(accountId);

  async function change(kind: ZoneChange, next: (list: ZoneSummary[]) => ZoneSummary[], send: () => Promise<unknown>) {
    const before = queryClient.getQueryData<ZoneSummary[]>(queryKey) ?? [];
    queryClient.setQueryData<ZoneSummary[]>(queryKey, next(before));
    let ok = true;
    try {
      await send();
    } catch (error) {
      ok = false;
      log.error(`The zone change (${kind}) was refused`, error);
      queryClient.setQueryData<ZoneSummary[]>(queryKey, before);
      // Put back without a word, the change would look made until the list is read.
      toast.error(t.zoneChangeRefused[kind], { description: failureMessage(error) });
    }
    await queryClient
      .invalidateQueries({ queryKey })
      .catch((error: unknown) => log.error('Could not read the zones', error));
    return ok;
  }

  return {
    ...zones,
    create: (name: string) =>
      change(
        'create',
        (list) => withNewZone(list, name, Date.now()),
        async () => {
          const problem = firstProblem(createZoneSchema, { name });
          if (problem) throw new Error(problem);
          await client.accounts.createZone(accountId, { name });
        },
      ),
    rename: (zone: ZoneSummary, name: string) =>
      change(
        'rename',
        (list) => withRenamedZone(list, zone.id, name),
        async () => {
          const problem = firstProblem(renameZoneSchema, { id: zone.id, name });
          if (problem) throw new Error(problem);
          await client.accounts.updateZone(accountId, zone.id, { name });
          const store = useZoneStore.getState();
          if (store.selected.id === zone.id) store.changeZone({ ...store.selected, name });
        },
      ),
    remove: async (zone: ZoneSummary) => {
      const ok = await change(
        'remove',
        (list) => withoutZone(list, zone.id),
        async () => {
          const problem = firstProblem(deleteZoneSchema, zone);
          if (problem) throw new Error(problem);
          await client.accounts.deleteZone(accountId, zone.id);
        },
      );
      if (!ok) return;
      // A deleted selected zone hands the selection to the first one left.
      const store = useZoneStore.getState();
      const remaining = queryClient.getQueryData<ZoneSummary[]>(queryKey) ?? [];
      const next = selectionAfterDeletion(remaining, zone.id, store.selected.id);
      if (next !== store.selected.id) {
        const target = remaining.find((z) => z.id === next);
        if (target) store.changeZone({ id: target.id, name: target.name });
      }
    },
  };
}
