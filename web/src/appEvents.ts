// The page-wide event bus. "logout" is emitted before and after sign-out.
import mitt from 'mitt';

export type AppEventMap = {
  logout: { phase: 'before' | 'after' };
};

export const appEvents = mitt<AppEventMap>();
