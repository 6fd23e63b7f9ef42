import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { APP_VERSION } from './version';

describe('APP_VERSION', () => {
  it('is the project version of the native build', () => {
    // The page's tests run from its own folder, next to the native build's.
    const cmake = readFileSync(resolve(process.cwd(), '..', 'CMakeLists.txt'), 'utf8');
    expect(APP_VERSION).toMatch(/^\d+\.\d+\.\d+$/);
    expect(cmake).toContain(`project(velmora VERSION ${APP_VERSION} `);
  });
});
