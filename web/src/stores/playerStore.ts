// Each zone's playback state as its page-side player reports it (in memory
// only). The players themselves are in the application's zone registry.

import { create } from 'zustand';
import { type PlayerState, PlayStatus } from '../zone/player-deps';

export interface PlayerStoreState {
  states: Record<string, PlayerState>;
  getPlayerState(zoneId: string): PlayerState;
  setPlayerState(zoneId: string, partial: Partial<PlayerState>): void;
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
  getPlayerState: (zoneId) => get().states[zoneId] ?? initialPlayerState(),
  setPlayerState: (zoneId, partial) => {
    const state = get().states[zoneId] ?? initialPlayerState();
    set({ states: { ...get().states, [zoneId]: { ...state, ...partial } } });
  },
}));
