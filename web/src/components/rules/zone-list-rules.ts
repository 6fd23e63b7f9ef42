// Pure rules of the zones page: the optimistic list changes and which zone
// stays selected.

export interface ZoneEntry {
  id: string;
  name: string;
}

// A zone made on screen carries the current time as its id until the
// server's list replaces it.
export function withNewZone<Z extends ZoneEntry>(zones: readonly Z[], name: string, now: number): (Z | ZoneEntry)[] {
  return [...zones, { id: String(now), name }];
}

export function withRenamedZone<Z extends ZoneEntry>(zones: readonly Z[], id: string, name: string): Z[] {
  return zones.map((zone) => (zone.id === id ? { ...zone, name } : zone));
}

export function withoutZone<Z extends ZoneEntry>(zones: readonly Z[], id: string): Z[] {
  return zones.filter((zone) => zone.id !== id);
}

// After a deletion: the selection moves to the first remaining zone when the
// deleted zone was the selected one; otherwise it stays.
export function selectionAfterDeletion(
  remaining: readonly ZoneEntry[],
  deletedId: string,
  selectedId: string | undefined,
): string | undefined {
  if (selectedId !== deletedId) return selectedId;
  return remaining.find((zone) => zone.id !== deletedId)?.id;
}

export function canDeleteZones(zoneCount: number): boolean {
  return zoneCount > 1;
}
