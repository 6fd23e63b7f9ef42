import { describe, expect, it } from 'vitest';
import { readConfig } from './config';

describe('page configuration', () => {
  it('points at the local service when nothing is set', () => {
    const config = readConfig({});
    expect(config).toMatchObject({
      ENV: 'development',
      ENDPOINT: 'http://127.0.0.1:8787/api',
      TYPESENSE: { HOST: '127.0.0.1', PORT: 8787, TLS: false, PROTOCOL: 'http', PATH: '/search' },
      FORGOT_PASSWORD_LINK: 'http://127.0.0.1:8787/forgot-password',
      SIGN_UP_LINK: 'http://127.0.0.1:8787/sign-up',
      MY_ACCOUNT_LINK: 'http://127.0.0.1:8787/my-account',
      ICDN_LINK: 'http://127.0.0.1:8787',
      DISABLE_SIGN_UP_LINKS: false,
      DISABLE_MY_ACCOUNT_LINKS: false,
      SENTRY_DSN: '',
      ANALYTICS_WRITE_KEY: '',
    });
  });

  it('takes the build variables, empty ones falling back', () => {
    const config = readConfig({
      VITE_ENV: 'production',
      VITE_API_BASE: 'https://api.example.test/api/',
      VITE_SEARCH_HOST: 'https://search.example.test',
      VITE_WEB_HOST: 'https://www.example.test/',
      VITE_IMAGE_HOST: '',
      VITE_DISABLE_SIGN_UP_LINKS: 'true',
      VITE_SENTRY_DSN: ' https://k@sentry.example.test/1 ',
    });
    expect(config).toMatchObject({
      ENV: 'production',
      ENDPOINT: 'https://api.example.test/api',
      TYPESENSE: { HOST: 'search.example.test', PORT: 443, TLS: true, PROTOCOL: 'https', PATH: '' },
      SIGN_UP_LINK: 'https://www.example.test/sign-up',
      ICDN_LINK: 'http://127.0.0.1:8787',
      DISABLE_SIGN_UP_LINKS: true,
      SENTRY_DSN: 'https://k@sentry.example.test/1',
    });
  });
});
