// Resolves once a persisted store has read its saved value.

interface Hydratable<S> {
  persist: {
    hasHydrated(): boolean;
    onFinishHydration(listener: (state: S) => void): () => void;
  };
}

export function whenHydrated<S>(store: Hydratable<S>): Promise<void> {
  if (store.persist.hasHydrated()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = store.persist.onFinishHydration(() => {
      stop();
      resolve();
    });
  });
}
