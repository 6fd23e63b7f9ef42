// The zone selection for the screens. Each zone list fetched is kept in the
// zones cache ("zone-store") for a later start without network. The first time the account's zone list
// is known and not empty, the zone last chosen ("defaultZoneId") is selected,
// or the first zone when that one is gone; until then the restored selection
// stands.

import { useQuery } from '@tanstack/react-query';
import { createContext, useContext, useEffect, useRef, type ReactNode } from 'react';
import { useVelMoraContext } from '../api/VelMoraContext';
import { zonesQuery } from '../api/zones';
import { texts } from '../texts';
import { localSettings } from './localSettings';
import { initialZone, lastKnownZones, useZoneStore, type ZoneStoreState } from './zoneStore';

const ZoneContext = createContext<typeof useZoneStore | null>(null);

export function ZoneProvider({ children }: { children: ReactNode }) {
  const { client, accountId } = useVelMoraContext();
  const { data: zones } = useQuery(zonesQuery(client, accountId, lastKnownZones));
  const chosen = useRef(false);

  useEffect(() => {
    if (zones) useZoneStore.getState().setZones(zones);
  }, [zones]);

  useEffect(() => {
    if (chosen.current || !zones || zones.length === 0) return;
    chosen.current = true;
    const zone = initialZone(zones, localSettings.getDefaultZoneId());
    if (zone) useZoneStore.getState().changeZone({ id: zone.id, name: zone.name });
  }, [zones]);

  return <ZoneContext.Provider value={useZoneStore}>{children}</ZoneContext.Provider>;
}

export function useZoneContext(): ZoneStoreState;
export function useZoneContext<T>(select: (state: ZoneStoreState) => T): T;
export function useZoneContext<T>(select?: (state: ZoneStoreState) => T): T | ZoneStoreState {
  const store = useContext(ZoneContext);
  if (!store) throw new Error(texts.useZoneContextOutside);
  const pick: (state: ZoneStoreState) => T | ZoneStoreState = select ?? ((state) => state);
  return store(pick);
}
