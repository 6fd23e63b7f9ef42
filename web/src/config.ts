// The page's build-time configuration. The native build passes the values as
// Vite variables (scripts/build-web.sh); a value left empty takes the
// development default, which points at the local service.

export interface PageConfig {
  ENV: string;
  // The REST base address, ending in "/api".
  ENDPOINT: string;
  TYPESENSE: { HOST: string; PORT: number; TLS: boolean; PROTOCOL: 'http' | 'https'; PATH: string };
  FORGOT_PASSWORD_LINK: string;
  SIGN_UP_LINK: string;
  MY_ACCOUNT_LINK: string;
  ICDN_LINK: string;
  DISABLE_SIGN_UP_LINKS: boolean;
  DISABLE_MY_ACCOUNT_LINKS: boolean;
  SENTRY_DSN: string;
  ANALYTICS_WRITE_KEY: string;
  ANALYTICS_DATA_PLANE_URL: string;
  // Where the analytics client's device-mode scripts come from, and where it
  // reads its source configuration.
  ANALYTICS_CDN_URL: string;
  ANALYTICS_CONFIG_URL: string;
}

export type BuildVariables = Record<string, string | boolean | undefined>;

export const DEFAULTS = {
  VITE_ENV: 'development',
  VITE_API_BASE: 'http://127.0.0.1:8787/api',
  VITE_SEARCH_HOST: 'http://127.0.0.1:8787/search',
  VITE_WEB_HOST: 'http://127.0.0.1:8787',
  VITE_IMAGE_HOST: 'http://127.0.0.1:8787',
} as const;

function text(env: BuildVariables, name: string, fallback = ''): string {
  const value = env[name];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

function flag(env: BuildVariables, name: string): boolean {
  const value = env[name];
  return value === true || value === 'true' || value === '1';
}

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

// The search server's address, split the way the search client takes it.
function searchServer(address: string): PageConfig['TYPESENSE'] {
  const url = new URL(address);
  const tls = url.protocol === 'https:';
  return {
    HOST: url.hostname,
    PORT: url.port ? Number(url.port) : tls ? 443 : 80,
    TLS: tls,
    PROTOCOL: tls ? 'https' : 'http',
    PATH: withoutTrailingSlash(url.pathname),
  };
}

export function readConfig(env: BuildVariables): PageConfig {
  const web = withoutTrailingSlash(text(env, 'VITE_WEB_HOST', DEFAULTS.VITE_WEB_HOST));
  return {
    ENV: text(env, 'VITE_ENV', DEFAULTS.VITE_ENV),
    ENDPOINT: withoutTrailingSlash(text(env, 'VITE_API_BASE', DEFAULTS.VITE_API_BASE)),
    TYPESENSE: searchServer(text(env, 'VITE_SEARCH_HOST', DEFAULTS.VITE_SEARCH_HOST)),
    FORGOT_PASSWORD_LINK: `${web}/forgot-password`,
    SIGN_UP_LINK: `${web}/sign-up`,
    MY_ACCOUNT_LINK: `${web}/my-account`,
    ICDN_LINK: withoutTrailingSlash(text(env, 'VITE_IMAGE_HOST', DEFAULTS.VITE_IMAGE_HOST)),
    DISABLE_SIGN_UP_LINKS: flag(env, 'VITE_DISABLE_SIGN_UP_LINKS'),
    DISABLE_MY_ACCOUNT_LINKS: flag(env, 'VITE_DISABLE_MY_ACCOUNT_LINKS'),
    SENTRY_DSN: text(env, 'VITE_SENTRY_DSN'),
    ANALYTICS_WRITE_KEY: text(env, 'VITE_ANALYTICS_WRITE_KEY'),
    ANALYTICS_DATA_PLANE_URL: text(env, 'VITE_ANALYTICS_DATA_PLANE_URL'),
    ANALYTICS_CDN_URL: text(env, 'VITE_ANALYTICS_CDN_URL'),
    ANALYTICS_CONFIG_URL: text(env, 'VITE_ANALYTICS_CONFIG_URL'),
  };
}

export const config: PageConfig = readConfig(import.meta.env);
