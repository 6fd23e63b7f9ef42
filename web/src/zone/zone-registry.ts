// The zone players and zone connections of this page, by zone id, kept in
// memory only. The application owns the one registry of the page; the
// screens read it through `useZoneRegistry` and are told of every change.
export class ZoneRegistry<P, C> {
  private readonly players = new Map<string, P>();
  private readonly connections = new Map<string, C>();
  private readonly listeners = new Set<() => void>();

  // For `useSyncExternalStore`: called after every change.
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  player(zoneId: string): P | undefined {
    return this.players.get(zoneId);
  }

  allPlayers(): P[] {
    return [...this.players.values()];
  }

  // Keeps a player already registered for the zone, and returns the one kept.
  addPlayer(zoneId: string, player: P): P {
    return this.keep(this.players, zoneId, player);
  }

  connection(zoneId: string): C | undefined {
    return this.connections.get(zoneId);
  }

  allConnections(): C[] {
    return [...this.connections.values()];
  }

  connectedZoneIds(): string[] {
    return [...this.connections.keys()];
  }

  // Keeps a connection already registered for the zone, and returns the one kept.
  addConnection(zoneId: string, connection: C): C {
    return this.keep(this.connections, zoneId, connection);
  }

  // Forgets every connection and returns them, for the caller to close.
  takeConnections(): C[] {
    const taken = this.allConnections();
    this.connections.clear();
    this.changed();
    return taken;
  }

  private keep<T>(entries: Map<string, T>, zoneId: string, entry: T): T {
    const kept = entries.get(zoneId);
    if (kept) return kept;
    entries.set(zoneId, entry);
    this.changed();
    return entry;
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }
}
