// What every part of the HTTP service shares.

import type { FastifyRequest } from 'fastify';
import type { RequestLogEntry, TestHealthMode, TestMediaMode } from '../../../web/src/shared/records';
import { forbidden, unauthorized } from './errors';
import type { PlaylistSearch } from './search';
import type { StoredUser, Store } from './store';
import type { Tokens } from './tokens';
import type { ZoneSyncServer } from './zone-sync';
import { NO_ACCOUNT_MESSAGE } from '../../../web/src/shared/records';

export interface MediaControl {
  mode: TestMediaMode;
  bytesPerSecond?: number;
}

/** An image whose answer waits until the test releases it. */
export interface HeldImage {
  released: Promise<void>;
  release: () => void;
}

export interface TestState {
  health: TestHealthMode;
  media: Map<string, MediaControl>;
  /** Image file names whose answers are held back, to show a cover still loading. */
  heldImages: Map<string, HeldImage>;
}

export function holdImage(): HeldImage {
  let release = () => {};
  const released = new Promise<void>((resolve) => {
    release = resolve;
  });
  return { released, release };
}

/** Lets every held image answer, as the reset does. */
export function releaseImages(test: TestState): void {
  for (const held of test.heldImages.values()) held.release();
  test.heldImages.clear();
}

export interface Context {
  store: Store;
  tokens: Tokens;
  search: PlaylistSearch;
  /** Set once the HTTP server exists. */
  zoneSync?: ZoneSyncServer;
  /** Secret of this service instance: media signatures and search keys. */
  secret: Buffer;
  /** The service's own address, e.g. http://127.0.0.1:8787, set once listening. */
  origin: string;
  audioDir: string;
  imagesDir: string;
  testControls: boolean;
  test: TestState;
  requestLog: RequestLogEntry[];
  /** One-time sign-in codes of outside providers: SHA-256 of the code to user and expiry. */
  oauthCodes: Map<string, { userId: string; expiresAt: number }>;
  log: (text: string) => void;
}

/** The signed-in user of a request, or a 401. */
export function requireUser(ctx: Context, request: FastifyRequest): StoredUser {
  const header = request.headers.authorization;
  const match = typeof header === 'string' ? /^Bearer (\S+)$/.exec(header) : null;
  if (!match) throw unauthorized();
  const userId = ctx.tokens.userOf(match[1]);
  const user = userId === undefined ? undefined : ctx.store.user(userId);
  if (!user) throw unauthorized();
  return user;
}

/** A signed-in user who belongs to an account. */
export function requireAccountUser(ctx: Context, request: FastifyRequest): StoredUser & { accountId: string } {
  const user = requireUser(ctx, request);
  if (!user.accountId) throw forbidden(NO_ACCOUNT_MESSAGE);
  return user as StoredUser & { accountId: string };
}

/** The signed-in user, who may act only for themselves. */
export function requireSelf(ctx: Context, request: FastifyRequest, userId: string): StoredUser {
  const user = requireUser(ctx, request);
  if (user.id !== userId) throw forbidden('You may not act for another user.');
  return user;
}
