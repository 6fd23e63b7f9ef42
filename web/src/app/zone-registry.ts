// The page's one registry of zone players and connections; the screens
// reach it through the context that the application root provides.
import { ZoneRegistry } from '../zone/zone-registry';
import type { PageZoneRegistry } from '../components/zone-registry';

export const zoneRegistry: PageZoneRegistry = new ZoneRegistry();
