import { describe, expect, it } from 'vitest';
import { scrub, scrubText } from './scrub';

describe('scrubbing secrets', () => {
  it.each([
    ['Authorization: Bearer eyJ.abc-def_1', 'Authorization: Bearer [redacted]'],
    [
      'GET /media/s.mp3?Expires=1700000000&Signature=deadbeef',
      'GET /media/s.mp3?Expires=[redacted]&Signature=[redacted]',
    ],
    ['velmora://auth?app_code=xyz&next=1', 'velmora://auth?app_code=[redacted]&next=1'],
    ['{"usernameOrEmail":"a@b","password":"p\\"q"}', '{"usernameOrEmail":"a@b","password":"[redacted]"}'],
    ['nothing secret', 'nothing secret'],
  ])('%s', (input, expected) => {
    expect(scrubText(input)).toBe(expected);
  });

  it('redacts token and password members at any depth, keeps the rest', () => {
    const error = {
      message: 'Request failed with status code 500',
      config: { headers: { Authorization: 'Bearer t', Accept: 'application/json' }, data: '{"refreshToken":"r"}' },
      body: { refreshToken: 'r', password: 'p', user: { accessToken: 'a', id: 'u' } },
    };
    expect(scrub(error)).toEqual({
      message: 'Request failed with status code 500',
      config: {
        headers: { Authorization: '[redacted]', Accept: 'application/json' },
        data: '{"refreshToken":"[redacted]"}',
      },
      body: { refreshToken: '[redacted]', password: '[redacted]', user: { accessToken: '[redacted]', id: 'u' } },
    });
  });
});
