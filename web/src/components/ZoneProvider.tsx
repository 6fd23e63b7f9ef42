// The zone this window plays: chosen once the account's zone list is known
// (the zone last chosen on this computer, else the first), then changed by
// the zone picker and the zones screen.
import { createContext, useContext, useEffect, useRef, type ReactNode } from 'react';
import { initialZone, useZoneStore, type ZoneStoreState } from '../stores/zoneStore';
import { localSettings } from '../stores/localSettings';
import { texts } from '../texts';
import { useAccountZones } from './useAccountZones';

const ZoneContext = createContext<ZoneStoreState | null>(null);

export function useZoneContext(): ZoneStoreState {
  const value = useContext(ZoneContext);
  if (!value) throw new Error(texts.useZoneContextOutside);
  return value;
}

export function ZoneProvider({ children }: { children: ReactNode }) {
  const store = useZoneStore();
  const zones = useAccountZones();
  const chosen = useRef(false);

  useEffect(() => {
    if (chosen.current || zones.data.length === 0) return;
    chosen.current = true;
    const zone = initialZone(zones.data, localSettings.getDefaultZoneId());
    if (zone) useZoneStore.getState().changeZone({ id: zone.id, name: zone.name });
  }, [zones.data]);

  return <ZoneContext.Provider value={store}>{children}</ZoneContext.Provider>;
}
