// Test-file hooks: one service for the whole file.

import { afterAll, beforeAll, expect } from 'vitest';
import { startService, type RunningService, type StartOptions } from './harness';

/** One service for the whole test file: started before its tests, stopped (cleanly) after them. */
export function serviceForFile(options: StartOptions = {}): RunningService {
  const service = {} as RunningService;
  beforeAll(async () => {
    Object.assign(service, await startService(options));
  });
  afterAll(async () => {
    expect(await service.stop()).toBe(0);
  });
  return service;
}
