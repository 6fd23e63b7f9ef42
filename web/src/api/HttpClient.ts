// The one HTTP client of the REST API: JSON and no-cache headers, the bearer
// token, and on a 401 one token refresh and one repeat of the request.
// Errors that leave it carry no token: their request headers and body are
// redacted before any caller can log them.

import axios, {
  AxiosError,
  AxiosHeaders,
  type AxiosInstance,
  type AxiosResponse,
  type InternalAxiosRequestConfig,
} from 'axios';
import type { z } from 'zod/mini';
import { REDACTED, scrubText } from '../monitoring/scrub';
import { log } from '../native/log';
import type { TokenPair } from '../shared/records';

// How long one request may take, the answer's body included; past it the
// request fails (see `isTimeout`) instead of leaving a screen waiting.
export const REQUEST_TIMEOUT_MS = 30_000;

// An answer whose body is not the record the request expects: a proxy's HTML
// page, JSON cut off on the way, an empty 200. It fails that request; nothing
// of it is returned.
export class BadAnswerError extends Error {
  override readonly name = 'BadAnswerError';
  constructor(
    readonly route: string,
    readonly status: number,
    readonly problems: string,
  ) {
    super(`Unexpected answer to ${route} (status ${status}): ${problems}`);
  }
}

// The body of an answer as the record the schema describes, or a BadAnswerError.
export function parseAnswer<S extends z.ZodMiniType>(schema: S, answer: AxiosResponse<unknown>): z.output<S> {
  const parsed = schema.safeParse(answer.data);
  if (parsed.success) return parsed.data;
  const problems = parsed.error.issues
    .slice(0, 3)
    .map((issue) => `${issue.path.join('.') || 'body'}: ${issue.message}`)
    .join('; ');
  throw new BadAnswerError(answer.config.url ?? '', answer.status, problems);
}

// Whether a request failed because its time-out ran out.
export function isTimeout(error: unknown): boolean {
  return axios.isAxiosError(error) && (error.code === AxiosError.ECONNABORTED || error.code === AxiosError.ETIMEDOUT);
}

// The tokens the client holds: none before sign-in and after sign-out.
export type HeldTokens = { [K in keyof TokenPair]: TokenPair[K] | null };

export interface HttpClientHooks {
  onRefresh?: (data: TokenPair) => unknown;
}

export type Headers = Record<string, string>;

interface BodyRequest {
  route: string;
  headers?: Headers;
  body?: unknown;
}
export type QueryParams = Record<string, string | number | boolean | undefined>;

export const DEFAULT_HEADERS: Headers = {
  'Content-Type': 'application/json',
  Accept: 'application/json',
  'Cache-Control': 'no-cache',
  Pragma: 'no-cache',
  Expires: '0',
};

const NO_REFRESH_PATHS = ['auth/refresh', 'auth/sign-in'];

interface RetriableConfig extends InternalAxiosRequestConfig {
  _retried?: boolean;
}

export class HttpClient {
  private accessToken: string | null = null;
  private refreshToken: string | null = null;
  private readonly http: AxiosInstance;

  constructor(
    readonly baseUrl: string,
    private readonly logoutFn?: () => void,
    private readonly refreshFn?: (refreshToken: string) => Promise<TokenPair>,
    private readonly hooks?: HttpClientHooks,
    timeoutMs = REQUEST_TIMEOUT_MS,
  ) {
    this.http = axios.create({ baseURL: baseUrl, headers: { ...DEFAULT_HEADERS }, timeout: timeoutMs });
    this.http.interceptors.request.use((config) => this.authorise(config));
    this.http.interceptors.response.use(undefined, (error: unknown) => this.onFailure(error));
  }

  get<T = unknown>({
    route,
    headers = {},
    params = {},
  }: {
    route: string;
    headers?: Headers;
    params?: QueryParams;
  }): Promise<AxiosResponse<T>> {
    return this.http.get<T>(route, { headers, params });
  }

  post<T = unknown>(request: BodyRequest): Promise<AxiosResponse<T>> {
    return this.withBody<T>('post', request);
  }

  patch<T = unknown>(request: BodyRequest): Promise<AxiosResponse<T>> {
    return this.withBody<T>('patch', request);
  }

  private withBody<T>(method: 'post' | 'patch', { route, headers = {}, body }: BodyRequest): Promise<AxiosResponse<T>> {
    return this.http[method]<T>(route, body, { headers });
  }

  delete<T = unknown>({ route, headers = {} }: { route: string; headers?: Headers }): Promise<AxiosResponse<T>> {
    return this.http.delete<T>(route, { headers });
  }

  setTokenPair(accessToken: string | null, refreshToken: string | null): void {
    this.accessToken = accessToken;
    this.refreshToken = refreshToken;
  }

  getTokenPair(): HeldTokens {
    return { accessToken: this.accessToken, refreshToken: this.refreshToken };
  }

  async refreshAuth(): Promise<TokenPair> {
    const refreshToken = this.refreshToken;
    if (!refreshToken) throw new Error('No refresh token found');
    if (this.refreshFn) return this.refreshFn(refreshToken);
    const answer = await this.post<TokenPair>({ route: '/v1/auth/refresh', body: { refreshToken } });
    return answer.data;
  }

  // The token is read when each request leaves; a caller's own header stays.
  private authorise(config: InternalAxiosRequestConfig): InternalAxiosRequestConfig {
    if (this.accessToken && !config.headers.has('Authorization')) {
      config.headers.set('Authorization', `Bearer ${this.accessToken}`);
    }
    return config;
  }

  private async onFailure(error: unknown): Promise<AxiosResponse> {
    if (!axios.isAxiosError(error) || error.response?.status !== 401) throw redacted(error);
    const config = error.config as RetriableConfig | undefined;
    if (!config || config._retried || !config.url || NO_REFRESH_PATHS.some((path) => config.url!.includes(path))) {
      throw redacted(error);
    }
    config._retried = true;

    let data: TokenPair;
    try {
      data = await this.renewTokens();
    } catch {
      throw redacted(error);
    }
    config.headers.set('Authorization', `Bearer ${data.accessToken}`);
    return this.http.request(config);
  }

  // After the service refused the access token: a new token pair through
  // `refreshAuth`, handed to the onRefresh hook and taken for the next
  // requests. A renewal that fails ends the session (logoutFn) and clears
  // the pair; its error goes to the caller.
  async renewTokens(): Promise<TokenPair> {
    let data: TokenPair;
    try {
      data = await this.refreshAuth();
    } catch (refreshError) {
      // Only the message: the request's headers and body hold the tokens.
      log.error(refreshError instanceof Error ? scrubText(refreshError.message) : 'Token refresh failed');
      this.logoutFn?.();
      this.setTokenPair(null, null);
      throw redacted(refreshError);
    }

    try {
      await this.hooks?.onRefresh?.(data);
    } catch (hookError) {
      log.error('Error calling onRefresh hook', hookError instanceof Error ? scrubText(hookError.message) : '');
    }
    this.setTokenPair(data.accessToken, data.refreshToken);
    return data;
  }
}

// Strips what would carry a token or a password out of an error before it
// reaches a caller that may log it or a crash report: the request's
// Authorization header and body, and the low-level request object.
export function redacted(error: unknown): unknown {
  if (!axios.isAxiosError(error)) return error;
  const axiosError = error as AxiosError;
  for (const config of [axiosError.config, axiosError.response?.config]) {
    if (!config) continue;
    if (config.headers instanceof AxiosHeaders) {
      if (config.headers.has('Authorization')) config.headers.set('Authorization', REDACTED);
    }
    if (config.data !== undefined) config.data = typeof config.data === 'string' ? scrubText(config.data) : REDACTED;
  }
  for (const holder of [axiosError, axiosError.response]) {
    if (holder && 'request' in holder)
      Object.defineProperty(holder, 'request', { value: holder.request, enumerable: false });
  }
  return axiosError;
}
