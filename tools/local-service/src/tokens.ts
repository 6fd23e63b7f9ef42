// Bearer tokens: opaque random values. Only their SHA-256 is stored, so the
// database never holds a usable token.

import { createHash, randomBytes } from 'node:crypto';
import type { Store } from './store';

export const REFRESH_LIFETIME_MS = 30 * 24 * 3600 * 1000;
/** How long a refresh token that was already used stays good (two refreshes sent at once). */
export const REFRESH_GRACE_MS = 30 * 1000;
export const DEFAULT_ACCESS_LIFETIME_S = 3600;

export interface IssuedTokens {
  accessToken: string;
  refreshToken: string;
  accessTokenExpiresAt: number;
}

function digest(token: string): string {
  return createHash('sha256').update(token).digest('hex');
}

function newToken(): string {
  return randomBytes(32).toString('base64url');
}

export class Tokens {
  /** Lifetime of access tokens issued from now on. */
  accessLifetimeSeconds = DEFAULT_ACCESS_LIFETIME_S;

  constructor(
    private readonly store: Store,
    private readonly now: () => number = Date.now,
  ) {}

  issue(userId: string): IssuedTokens {
    const now = this.now();
    this.store.dropExpiredTokens(now);
    const accessToken = newToken();
    const refreshToken = newToken();
    const accessTokenExpiresAt = now + this.accessLifetimeSeconds * 1000;
    this.store.addToken(digest(accessToken), 'access', userId, accessTokenExpiresAt);
    this.store.addToken(digest(refreshToken), 'refresh', userId, now + REFRESH_LIFETIME_MS);
    return { accessToken, refreshToken, accessTokenExpiresAt };
  }

  /** The user of a valid access token, or undefined for a wrong or expired one. */
  userOf(accessToken: string): string | undefined {
    const row = this.store.token(digest(accessToken), 'access');
    if (!row || row.expires_at <= this.now()) return undefined;
    return row.user_id;
  }

  /**
   * Exchanges a refresh token for a new pair. A refresh token is good until it
   * expires, and once used, for REFRESH_GRACE_MS more.
   */
  refresh(refreshToken: string): { userId: string; tokens: IssuedTokens } | undefined {
    const hash = digest(refreshToken);
    const row = this.store.token(hash, 'refresh');
    const now = this.now();
    if (!row || row.expires_at <= now) return undefined;
    if (row.replaced_at !== null && now - row.replaced_at > REFRESH_GRACE_MS) return undefined;
    this.store.markReplaced(hash, now);
    return { userId: row.user_id, tokens: this.issue(row.user_id) };
  }
}
