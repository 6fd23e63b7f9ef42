// Sign-in with a password, token refresh, and sign-in through an outside
// provider that ends in a deep link carrying a single-use code.

import { createHash, randomBytes } from 'node:crypto';
import type { FastifyInstance } from 'fastify';
import {
  DEEP_LINK_SCHEME,
  OAUTH_PROVIDERS,
  OAUTH_START_TYPES,
  type AuthResponse,
  type OAuthFinaliseResponse,
  type RefreshBody,
  type SignInBody,
  type User,
} from '../../../web/src/shared/records';
import type { Context } from './context';
import { HttpError, unauthorized } from './errors';
import { verifyPassword } from './passwords';
import type { StoredUser } from './store';
import { users as seedUsers } from './seed';

const OAUTH_CODE_LIFETIME_MS = 5 * 60 * 1000;

export function publicUser(user: StoredUser): User {
  const { passwordHash: _hidden, ...rest } = user;
  return rest;
}

function authResponse(ctx: Context, user: StoredUser): AuthResponse {
  return { ...publicUser(user), ...ctx.tokens.issue(user.id) };
}

function digest(code: string): string {
  return createHash('sha256').update(code).digest('hex');
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const signInSchema = {
  body: {
    type: 'object',
    required: ['usernameOrEmail', 'password'],
    properties: {
      usernameOrEmail: { type: 'string', minLength: 1, maxLength: 320 },
      password: { type: 'string', minLength: 1, maxLength: 1024 },
    },
  },
};

const refreshSchema = {
  body: {
    type: 'object',
    required: ['refreshToken'],
    properties: { refreshToken: { type: 'string', minLength: 1, maxLength: 200 } },
  },
};

const providerSchema = {
  params: {
    type: 'object',
    required: ['provider'],
    properties: { provider: { enum: OAUTH_PROVIDERS } },
  },
  querystring: {
    type: 'object',
    // The program's state for this sign-in: it comes back unchanged in both
    // links, and the program accepts a link only with a state it made.
    required: ['state'],
    properties: {
      type: { enum: OAUTH_START_TYPES },
      target: { type: 'string' },
      rudder_fbc: { type: 'string' },
      rudder_anonymous_id: { type: 'string' },
      state: { type: 'string', pattern: '^[A-Za-z0-9_-]{16,128}$' },
    },
  },
};

const finaliseSchema = {
  querystring: {
    type: 'object',
    required: ['app_code'],
    properties: { app_code: { type: 'string', minLength: 1, maxLength: 200 } },
  },
};

export function authRoutes(app: FastifyInstance, ctx: Context): void {
  app.post<{ Body: SignInBody }>('/v1/auth/sign-in', { schema: signInSchema }, async (request) => {
    const user = ctx.store.userByEmail(request.body.usernameOrEmail.trim());
    // The password is checked even for an unknown user, so both take as long.
    const stored = user?.passwordHash ?? 'scrypt$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=';
    const good = await verifyPassword(request.body.password, stored);
    if (!user || !good) throw new HttpError(401, 'The e-mail address or the password is wrong.');
    return authResponse(ctx, user);
  });

  app.post<{ Body: RefreshBody }>('/v1/auth/refresh', { schema: refreshSchema }, async (request) => {
    const refreshed = ctx.tokens.refresh(request.body.refreshToken);
    const user = refreshed && ctx.store.user(refreshed.userId);
    if (!refreshed || !user) throw new HttpError(401, 'The refresh token is wrong or expired.');
    const answer: AuthResponse = { ...publicUser(user), ...refreshed.tokens };
    return answer;
  });

  // Static path: it takes precedence over the provider route below.
  app.get<{ Querystring: { app_code: string } }>(
    '/v1/auth/oauth2/finalise',
    { schema: finaliseSchema },
    async (request) => {
      const key = digest(request.query.app_code);
      const entry = ctx.oauthCodes.get(key);
      ctx.oauthCodes.delete(key);
      const user = entry && entry.expiresAt > Date.now() ? ctx.store.user(entry.userId) : undefined;
      if (!user) throw unauthorized();
      const answer: OAuthFinaliseResponse = { auth: authResponse(ctx, user) };
      return answer;
    },
  );

  app.get<{ Params: { provider: string }; Querystring: { state: string } }>(
    '/v1/auth/oauth2/:provider',
    { schema: providerSchema },
    async (request, reply) => {
      const demo = ctx.store.user(seedUsers[0].id);
      const provider = request.params.provider;
      const state = `&state=${encodeURIComponent(request.query.state)}`;
      const refuse = `${DEEP_LINK_SCHEME}://auth?errorMessage=${encodeURIComponent(
        `Sign-in with ${provider} was cancelled.`,
      )}${state}`;
      let accept = '';
      if (demo) {
        const now = Date.now();
        for (const [key, entry] of ctx.oauthCodes) if (entry.expiresAt <= now) ctx.oauthCodes.delete(key);
        const code = randomBytes(24).toString('base64url');
        ctx.oauthCodes.set(digest(code), { userId: demo.id, expiresAt: now + OAUTH_CODE_LIFETIME_MS });
        accept = `${DEEP_LINK_SCHEME}://auth?app_code=${code}${state}`;
      }
      const name = demo ? `${demo.firstName ?? ''} ${demo.lastName ?? ''}`.trim() || demo.email : '';
      const body = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in with ${escapeHtml(provider)}</title>
<style>body{font-family:sans-serif;max-width:28rem;margin:4rem auto;text-align:center}
a{display:block;margin:1rem;padding:.8rem;border-radius:.5rem;text-decoration:none}
.go{background:#264653;color:#fff}.no{color:#264653}</style></head>
<body><h1>Velmora local service</h1><p>Sign in with ${escapeHtml(provider)}</p>
${demo ? `<a class="go" id="continue" href="${escapeHtml(accept)}">Continue as ${escapeHtml(name)}</a>` : '<p>No demo user exists.</p>'}
<a class="no" id="cancel" href="${escapeHtml(refuse)}">Cancel</a></body></html>`;
      reply.type('text/html; charset=utf-8').header('Cache-Control', 'no-store');
      return body;
    },
  );
}
