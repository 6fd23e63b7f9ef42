// The zone connections of this page, by zone id, with whether each is still
// being set up; kept in memory only.
import { create } from 'zustand';

export interface ConnectionData<C> {
  connection: C;
  isLoading: boolean;
}

export interface ConnectionRegistryState<C> {
  connections: Record<string, ConnectionData<C>>;
  getConnection(zoneId: string): C | undefined;
  getAllConnections(): C[];
  setIsLoading(zoneId: string, isLoading: boolean): void;
  createConnectionData(zoneId: string, connection: C): void;
  clearConnections(): void;
}

export function createConnectionRegistry<C>() {
  return create<ConnectionRegistryState<C>>()((set, get) => ({
    connections: {},
    getConnection: (zoneId) => get().connections[zoneId]?.connection,
    getAllConnections: () => Object.values(get().connections).map((d) => d.connection),
    // Changes an existing entry only.
    setIsLoading: (zoneId, isLoading) =>
      set((s) => {
        const entry = s.connections[zoneId];
        return entry ? { connections: { ...s.connections, [zoneId]: { ...entry, isLoading } } } : s;
      }),
    // Keeps an entry that already exists.
    createConnectionData: (zoneId, connection) =>
      set((s) =>
        s.connections[zoneId] ? s : { connections: { ...s.connections, [zoneId]: { connection, isLoading: false } } },
      ),
    clearConnections: () => set({ connections: {} }),
  }));
}
