// The signed-in user as the page's React tree sees it: the auth record read
// from the state file at start and again after each change (token refresh).

import { create } from 'zustand';
import { getUserAuthData, type AuthRecord } from './auth';
import { log } from '../native/log';

export interface AuthStoreState {
  auth: AuthRecord | null;
  loaded: boolean;
  refreshAuthData(): Promise<void>;
}

export const useAuthStore = create<AuthStoreState>()((set) => ({
  auth: null,
  loaded: false,
  async refreshAuthData() {
    try {
      set({ auth: await getUserAuthData(), loaded: true });
    } catch (error) {
      log.error('Could not read the signed-in user from the state store', error);
      set({ auth: null, loaded: true });
    }
  },
}));
