import { describe, expect, it } from 'vitest';
import { localDeviceName } from './device-name';

describe('device name', () => {
  it.each([
    ['Bar speakers', { firstName: 'Ann', email: 'ann@x.test' }, 'linux', 1280, 'Bar speakers'],
    [null, { firstName: 'Ann', email: 'ann@x.test' }, 'linux', 1280, "Ann's Device"],
    [null, { firstName: '  Ann  ', email: 'ann@x.test' }, 'linux', 1280, "Ann's Device"],
    [null, { firstName: '', email: 'bob.smith@x.test' }, 'macos', 1280, "bob.smith's Mac"],
    [null, { firstName: '   ', email: 'bob@x.test' }, 'windows', 1280, "bob's PC"],
    [null, { firstName: null, email: 'c@x.test' }, 'ios', 1024, "c's iPad"],
    [null, { email: 'c@x.test' }, 'ios', 390, "c's iPhone"],
    [null, { firstName: 'D' }, 'android', 768, "D's Android Tablet"],
    [null, { firstName: 'D' }, 'android', 767, "D's Android Phone"],
    ['', { firstName: 'E' }, 'linux', 800, "E's Device"],
  ])('stored %j, user %j on %s', (stored, user, os, width, expected) => {
    expect(localDeviceName(stored, user, os, width)).toBe(expected);
  });
});
