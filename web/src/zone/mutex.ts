// A first-come first-served asynchronous lock. Not re-entrant: a holder that
// asks for the lock again waits for itself, so holders must never await work
// that queues on the lock they hold.
export class Mutex {
  private locked = false;
  private readonly waiters: Array<() => void> = [];

  // Completes at once when the lock is free; otherwise the caller waits in
  // line behind everyone who asked before it.
  lock(): Promise<void> {
    if (!this.locked) {
      this.locked = true;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  // Hands the lock straight to the longest waiter, so nobody can overtake
  // the line between the release and the waiter's resumption.
  unlock(): void {
    if (!this.locked) {
      throw new Error('Mutex unlocked while not locked');
    }
    const next = this.waiters.shift();
    if (next) {
      next();
    } else {
      this.locked = false;
    }
  }

  isLocked(): boolean {
    return this.locked;
  }

  async runExclusive<T>(work: () => Promise<T> | T): Promise<T> {
    await this.lock();
    try {
      return await work();
    } finally {
      this.unlock();
    }
  }
}
