// Whether the service can be reached. Only the online probe sets it; the
// browser's own flag is read once, when the page loads.
import { create } from 'zustand';

interface OnlineState {
  isOnline: boolean;
  setIsOnline: (online: boolean) => void;
}

export const useOnlineStore = create<OnlineState>()((set) => ({
  isOnline: typeof navigator === 'undefined' ? true : navigator.onLine,
  setIsOnline: (isOnline) => set({ isOnline }),
}));
