import { describe, expect, it } from 'vitest';
import { authRedirect, chooseLayout, offlineRedirect } from './navigation-rules';

describe('sign-in redirects', () => {
  it.each([
    [true, '/sign-in', '/'],
    [true, '/sign-in/', '/'],
    [true, '/sign-up', '/'],
    [true, '/', null],
    [true, '/settings', null],
    [true, '/no-such-page', null],
    [false, '/sign-in', null],
    [false, '/sign-up/', null],
    [false, '/', '/sign-in'],
    [false, '/downloaded', '/sign-in'],
    [false, '/no-such-page', '/sign-in'],
    [false, '/sign-in-elsewhere', '/sign-in'],
  ])('token %s on %s -> %s', (hasToken, path, expected) => {
    expect(authRedirect(hasToken, path)).toBe(expected);
  });
});

describe('offline redirect', () => {
  it.each([
    [true, true, '/playlist/p1', null],
    [false, true, '/playlist/p1', '/downloaded'],
    [false, true, '/settings', '/downloaded'],
    [false, true, '/', '/downloaded'],
    [false, true, '/downloaded', null],
    [false, true, '/downloaded/p1', null],
    // Signed out: the sign-in page stays where it is, offline or not.
    [false, false, '/sign-in', null],
    [false, false, '/', null],
  ])('online %s, signed in %s, on %s -> %s', (online, signedIn, path, expected) => {
    expect(offlineRedirect(online, signedIn, path)).toBe(expected);
  });

  it('never fights the sign-in redirect while signed out and offline', () => {
    let path = '/playlist/p1';
    for (let step = 0; step < 4; step += 1) {
      path = authRedirect(false, path) ?? offlineRedirect(false, false, path) ?? path;
    }
    expect(path).toBe('/sign-in');
    expect(authRedirect(false, path)).toBeNull();
    expect(offlineRedirect(false, false, path)).toBeNull();
  });
});

describe('layout choice', () => {
  it.each([
    ['u1', '/', 'player'],
    ['u1', '/settings', 'player'],
    ['u1', '/zones', 'player'],
    ['u1', '/zones/selection', 'plain'],
    ['u1', '/zones/selection/', 'plain'],
    ['u1', '/no-such-page', 'player'],
    ['', '/', 'plain'],
    [null, '/sign-in', 'plain'],
    [undefined, '/settings', 'plain'],
  ])('user %s on %s -> %s', (userId, path, expected) => {
    expect(chooseLayout(userId, path)).toBe(expected);
  });
});
