import { describe, expect, it } from 'vitest';
import { deepLinkUrls, providerSignInUrl, readDeepLink } from './provider-sign-in';

describe('provider address', () => {
  it.each([
    [
      'google',
      { target: 'linux', state: 's1' },
      'http://127.0.0.1:8787/api/v1/auth/oauth2/google?type=signin&target=linux&rudder_fbc=&rudder_anonymous_id=&state=s1',
    ],
    [
      'microsoft',
      { target: 'linux', anonymousId: 'a b&c', state: 'f00d' },
      'http://127.0.0.1:8787/api/v1/auth/oauth2/microsoft?type=signin&target=linux&rudder_fbc=&rudder_anonymous_id=a+b%26c&state=f00d',
    ],
  ] as const)('%s', (provider, tracking, expected) => {
    expect(providerSignInUrl('http://127.0.0.1:8787/api', provider, 'signin', tracking)).toBe(expected);
  });

  it('keeps the five query keys in order', () => {
    const url = new URL(providerSignInUrl('https://x/api/', 'apple', 'signup', { target: 'linux', state: 'abc' }));
    expect(url.pathname).toBe('/api/v1/auth/oauth2/apple');
    expect([...url.searchParams.keys()]).toEqual(['type', 'target', 'rudder_fbc', 'rudder_anonymous_id', 'state']);
    expect(url.searchParams.get('type')).toBe('signup');
    expect(url.searchParams.get('state')).toBe('abc');
  });
});

describe('deep links', () => {
  it.each([
    ['velmora://auth?app_code=abc', { appCode: 'abc', errorMessage: null }],
    [
      'velmora://auth?errorMessage=Account%20not%20found%20%3Cb%3E',
      { appCode: null, errorMessage: 'Account not found <b>' },
    ],
    ['velmora://auth?app_code=x&errorMessage=e', { appCode: 'x', errorMessage: 'e' }],
    ['velmora://auth?app_code=', { appCode: null, errorMessage: null }],
    ['velmora://auth', { appCode: null, errorMessage: null }],
    ['not a url', { appCode: null, errorMessage: null }],
  ])('%s', (link, expected) => {
    expect(readDeepLink(link)).toEqual(expected);
  });

  it.each([
    [
      ['velmora://a', 'velmora://b'],
      ['velmora://a', 'velmora://b'],
    ],
    ['velmora://a', ['velmora://a']],
    [[1, 'velmora://a', null], ['velmora://a']],
    [null, []],
    [{ url: 'x' }, []],
  ])('payload %j', (payload, urls) => {
    expect(deepLinkUrls(payload)).toEqual(urls);
  });
});
