import { describe, expect, it } from 'vitest';
import { Mutex } from './mutex';

// Lets every queued promise continuation run.
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('Mutex', () => {
  it('is taken at once when free', async () => {
    const mutex = new Mutex();
    await mutex.lock();
    expect(mutex.isLocked()).toBe(true);
    mutex.unlock();
    expect(mutex.isLocked()).toBe(false);
  });

  it('hands the lock to waiters in the order they asked', async () => {
    const mutex = new Mutex();
    const order: number[] = [];
    await mutex.lock();
    const waiters = [1, 2, 3].map((n) =>
      mutex.lock().then(() => {
        order.push(n);
        mutex.unlock();
      }),
    );
    await settle();
    expect(order).toEqual([]);
    mutex.unlock();
    await Promise.all(waiters);
    expect(order).toEqual([1, 2, 3]);
    expect(mutex.isLocked()).toBe(false);
  });

  it('lets no newcomer overtake a waiter at the release', async () => {
    const mutex = new Mutex();
    const order: string[] = [];
    await mutex.lock();
    const waiter = mutex.lock().then(() => order.push('waiter'));
    mutex.unlock();
    // The lock went to the waiter, so a newcomer must queue behind it.
    expect(mutex.isLocked()).toBe(true);
    const newcomer = mutex.lock().then(() => order.push('newcomer'));
    await waiter;
    mutex.unlock();
    await newcomer;
    mutex.unlock();
    expect(order).toEqual(['waiter', 'newcomer']);
  });

  it('is not re-entrant: a holder asking again waits for itself', async () => {
    const mutex = new Mutex();
    await mutex.lock();
    let second = false;
    void mutex.lock().then(() => {
      second = true;
    });
    await settle();
    expect(second).toBe(false);
    mutex.unlock();
    await settle();
    expect(second).toBe(true);
  });

  it('refuses an unlock while free', () => {
    expect(() => new Mutex().unlock()).toThrow('Mutex unlocked while not locked');
  });

  it('releases after work that fails, so later work runs', async () => {
    const mutex = new Mutex();
    await expect(
      mutex.runExclusive(async () => {
        throw new Error('boom');
      }),
    ).rejects.toThrow('boom');
    expect(mutex.isLocked()).toBe(false);
    await expect(mutex.runExclusive(() => 7)).resolves.toBe(7);
  });
});
