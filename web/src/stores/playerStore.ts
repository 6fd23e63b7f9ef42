// Each zone's page-side player and its playback state (in memory only).

import { create } from 'zustand';
import type { NativeZonePlayer } from '../zone/native-zone-player';
import { type PlayerState, PlayStatus } from '../zone/player-deps';

export interface ZonePlayerData {
  player?: NativeZonePlayer;
  state: PlayerState;
}

export interface PlayerStoreState {
  states: Record<string, ZonePlayerData>;
  getPlayer(zoneId: string): NativeZonePlayer | undefined;
  getPlayerState(zoneId: string): PlayerState;
  setPlayerState(zoneId: string, partial: Partial<PlayerState>): void;
  createPlayerData(zoneId: string, player: NativeZonePlayer): void;
}

export function initialPlayerState(): PlayerState {
  return {
    songId: undefined,
    playRequestId: undefined,
    positionMs: 0,
    positionMeasuredAt: Date.now(),
    status: PlayStatus.STOPPED,
    volume: undefined,
    durationInSeconds: 0,
    song: undefined,
  };
}

export const usePlayerStore = create<PlayerStoreState>()((set, get) => ({
  states: {},
  getPlayer: (zoneId) => get().states[zoneId]?.player,
  getPlayerState: (zoneId) => get().states[zoneId]?.state ?? initialPlayerState(),
  setPlayerState: (zoneId, partial) => {
    const entry = get().states[zoneId] ?? { state: initialPlayerState() };
    set({ states: { ...get().states, [zoneId]: { ...entry, state: { ...entry.state, ...partial } } } });
  },
  createPlayerData: (zoneId, player) => {
    if (get().states[zoneId]?.player) {
      return;
    }
    set({ states: { ...get().states, [zoneId]: { player, state: initialPlayerState() } } });
  },
}));
