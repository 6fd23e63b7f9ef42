import { describe, expect, it } from 'vitest';
import { versionEvent } from './version-events';

describe('install and update events', () => {
  it.each([
    [null, '1.14.0', { name: 'Application Installed', properties: { version: '1.14.0' } }],
    [undefined, '1.14.0', { name: 'Application Installed', properties: { version: '1.14.0' } }],
    [
      '1.13.2',
      '1.14.0',
      { name: 'Application Updated', properties: { version: '1.14.0', previous_version: '1.13.2' } },
    ],
    ['1.14.0', '1.14.0', null],
  ])('previous %s, running %s', (previous, running, expected) => {
    expect(versionEvent(previous, running)).toEqual(expected);
  });
});
