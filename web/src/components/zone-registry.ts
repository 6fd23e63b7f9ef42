// The page's zone players and connections as the screens reach them: the
// application provides its registry; a screen reads a zone's connection and
// is drawn again when it changes.
import { createContext, useContext, useSyncExternalStore } from 'react';
import type { ZoneRegistry } from '../zone/zone-registry';
import type { NativeZonePlayer } from '../zone/native-zone-player';
import type { ZoneConnection } from '../zone/zone-connection';

export type PageZoneRegistry = ZoneRegistry<NativeZonePlayer, ZoneConnection>;

export const ZoneRegistryContext = createContext<PageZoneRegistry | undefined>(undefined);

export function useZoneRegistry(): PageZoneRegistry {
  const registry = useContext(ZoneRegistryContext);
  if (!registry) throw new Error('useZoneRegistry needs a ZoneRegistryContext provider');
  return registry;
}

// The zone's connection, or undefined before it is set up.
export function useRegisteredConnection(zoneId: string): ZoneConnection | undefined {
  const registry = useZoneRegistry();
  return useSyncExternalStore(registry.subscribe, () => (zoneId ? registry.connection(zoneId) : undefined));
}
