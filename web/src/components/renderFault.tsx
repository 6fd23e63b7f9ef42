// A failure to draw, thrown on purpose: the window tests arm it to see the
// error boundaries at work. Nothing arms it in a normal start.
import { useSyncExternalStore } from 'react';

// What a boundary stands around: one screen, or the whole window.
export type BoundaryScope = 'screen' | 'window';

let armed: BoundaryScope | null = null;
const listeners = new Set<() => void>();

// The boundary of this scope on the window fails to draw now, once.
export function armRenderFault(scope: BoundaryScope): void {
  armed = scope;
  listeners.forEach((listener) => listener());
}

export function disarmRenderFault(): void {
  armed = null;
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export function RenderFaultProbe({ scope }: { scope: BoundaryScope }) {
  const current = useSyncExternalStore(subscribe, () => armed);
  // It stays armed until a boundary has caught it: React draws once more
  // after a failure before it gives up.
  if (current === scope) {
    throw new Error(`A failure to draw the ${scope}, asked for by a test`);
  }
  return null;
}
