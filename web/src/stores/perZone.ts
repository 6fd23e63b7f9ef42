// Stores that keep one record per zone under `states`: an update of one zone
// starts from fresh data when the zone has none yet.

type ZoneStates<T> = { states: Record<string, T> };
type Setter<T> = (change: (state: ZoneStates<T>) => Partial<ZoneStates<T>>) => void;

export function zoneUpdater<T>(set: Setter<T>, fresh: () => T) {
  return (zoneId: string, change: (data: T) => T) =>
    set((state) => ({ states: { ...state.states, [zoneId]: change(state.states[zoneId] ?? fresh()) } }));
}
