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
    const kept = this.players.get(zoneId);
    if (kept) return kept;
    this.players.set(zoneId, player);
    this.changed();
    return player;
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
    const kept = this.connections.get(zoneId);
    if (kept) return kept;
    this.connections.set(zoneId, connection);
    this.changed();
    return connection;
  }

  // Forgets every connection and returns them, for the caller to close.
  takeConnections(): C[] {
    const taken = this.allConnections();
    this.connections.clear();
    this.changed();
    return taken;
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }
}
