// Holds the user's commands given before the zone client has restored its
// stored records and opened its channel. Run earlier, a command would be
// undone by the restore (a Play pressed in the first moments after start-up
// was reloaded paused) or would fail for want of a socket; held, it is
// carried out in the order given as soon as the client is up. A command
// still held after `timeoutMs`, or when the client disconnects first, fails,
// so that the person is told.
export const START_WAIT_MS = 30_000;
export const NOT_STARTED = 'The zone connection did not start in time';
export const CLOSED_BEFORE_START = 'The zone connection closed before the command could be carried out';

interface Waiter {
  resolve: () => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class StartGate {
  private isOpen = false;
  private waiters: Waiter[] = [];

  constructor(private readonly timeoutMs: number = START_WAIT_MS) {}

  get opened(): boolean {
    return this.isOpen;
  }

  // Resolves at once while open; else when the gate opens.
  wait(): Promise<void> {
    if (this.isOpen) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const waiter: Waiter = {
        resolve,
        reject,
        timer: setTimeout(() => this.drop(waiter, new Error(NOT_STARTED)), this.timeoutMs),
      };
      this.waiters.push(waiter);
    });
  }

  open(): void {
    this.isOpen = true;
    for (const waiter of this.take()) waiter.resolve();
  }

  // Shut until the next `open`; whatever waits fails.
  shut(): void {
    this.isOpen = false;
    for (const waiter of this.take()) waiter.reject(new Error(CLOSED_BEFORE_START));
  }

  private take(): Waiter[] {
    const waiting = this.waiters;
    this.waiters = [];
    for (const waiter of waiting) clearTimeout(waiter.timer);
    return waiting;
  }

  private drop(waiter: Waiter, error: Error): void {
    this.waiters = this.waiters.filter((w) => w !== waiter);
    waiter.reject(error);
  }
}
