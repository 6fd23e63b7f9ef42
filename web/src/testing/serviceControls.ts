// The local service's test controls and its demo users.

import type { AuthResponse, RecordedSongAction, RequestLogEntry } from '../shared/records';

export const DEMO = { email: 'demo@velmora.test', password: 'velmora-demo' };

export function serviceControls(origin: string) {
  const call = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const answer = await fetch(`${origin}/__test__/${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`${method} /__test__/${path}: ${answer.status}`);
    const text = await answer.text();
    return (text ? JSON.parse(text) : undefined) as T;
  };
  return {
    apiBase: `${origin}/api`,
    reset: () => call<void>('POST', 'reset', {}),
    tokenLifetime: (seconds: number) => call<void>('POST', 'token-lifetime', { seconds }),
    requests: () => call<RequestLogEntry[]>('GET', 'requests'),
    clearRequests: () => call<void>('DELETE', 'requests'),
    songActions: () => call<RecordedSongAction[]>('GET', 'song-actions'),
    // Signs in without the page's client, as a second device would.
    async signIn(user = DEMO): Promise<AuthResponse> {
      const answer = await fetch(`${origin}/api/v1/auth/sign-in`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ usernameOrEmail: user.email, password: user.password }),
      });
      if (!answer.ok) throw new Error(`sign-in: ${answer.status}`);
      return (await answer.json()) as AuthResponse;
    },
    // Whether the service still takes this access token.
    async accepts(accessToken: string, userId: string): Promise<boolean> {
      const answer = await fetch(`${origin}/api/v1/user/${userId}`, {
        headers: { Authorization: `Bearer ${accessToken}` },
      });
      return answer.status !== 401;
    },
  };
}

export type ServiceControls = ReturnType<typeof serviceControls>;

// Waits for a condition with a deadline (no fixed sleeps).
export async function until(condition: () => Promise<boolean>, deadlineMs = 10_000, stepMs = 50): Promise<void> {
  const end = Date.now() + deadlineMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('condition not met before the deadline');
    await new Promise((done) => setTimeout(done, stepMs));
  }
}
