// The provider in a page (jsdom) talking to the real local service, with the
// signed-in user in the stand-in shell's state file.

import { render, screen, waitFor } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { beforeEach, describe, expect, inject, it, vi } from 'vitest';
import type { AuthResponse } from '../shared/records';
import { freshPageEachTest } from '../testing/freshPage';
import { serviceControls, until } from '../testing/serviceControls';

const service = serviceControls(inject('localServiceOrigin'));
const page = freshPageEachTest();
const STATE = 'state-store.json';

beforeEach(async () => {
  await service.reset();
  await service.tokenLifetime(3600);
  window.history.replaceState(null, '', '/');
});

function storedAuth(auth: AuthResponse) {
  return {
    accessToken: auth.accessToken,
    refreshToken: auth.refreshToken,
    userId: auth.id,
    accountId: auth.accountId,
    userType: auth.userType,
  };
}

async function renderSignedIn(auth: AuthResponse | null, logout = vi.fn()) {
  page.shell.savedFiles.set(STATE, auth ? { auth: storedAuth(auth) } : {});
  const [{ VelMoraProvider }, { useVelMoraContext }] = await Promise.all([
    import('./VelMoraProvider'),
    import('../api/VelMoraContext'),
  ]);
  function Probe() {
    const { client, accountId, userId } = useVelMoraContext();
    const [text, setText] = useState('loading');
    useEffect(() => {
      client.users
        .getOne(userId || 'user-demo')
        .then((user) => setText(`${accountId}|${userId}|${user.email}`))
        .catch((error: { response?: { status: number } }) => setText(`failed ${error.response?.status}`));
    }, [client, accountId, userId]);
    return <p>{text}</p>;
  }
  render(
    <VelMoraProvider baseUrl={service.apiBase} logout={logout}>
      <Probe />
    </VelMoraProvider>,
  );
  return { logout };
}

describe('VelMoraProvider', () => {
  it('fails outside the provider with its message', async () => {
    const { useVelMoraContext } = await import('../api/VelMoraContext');
    function Lost() {
      useVelMoraContext();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Lost />)).toThrow('You must use useVelMoraContext inside VelMoraProvider');
  });

  it('offers the client with the stored ids, and its first request carries the token', async () => {
    const auth = await service.signIn();
    await service.clearRequests();
    await renderSignedIn(auth);
    await screen.findByText('account-demo|user-demo|demo@velmora.test');
    // The page's own origin differs from the service's: a CORS preflight goes first.
    const requests = (await service.requests()).filter((r) => r.method !== 'OPTIONS');
    expect(requests.map((r) => `${r.method} ${r.path} ${r.status} ${r.authorization}`)).toEqual([
      'GET /api/v1/user/user-demo 200 true',
    ]);
  });

  it('stores the renewed sign-in as the auth record after a refresh', async () => {
    await service.tokenLifetime(0);
    const auth = await service.signIn();
    await until(async () => !(await service.accepts(auth.accessToken, auth.id)));
    await service.tokenLifetime(3600);
    await renderSignedIn(auth);
    await screen.findByText('account-demo|user-demo|demo@velmora.test');
    const stored = page.shell.files.get(STATE)?.get('auth') as ReturnType<typeof storedAuth>;
    expect(stored).toMatchObject({ userId: 'user-demo', accountId: 'account-demo', userType: 4 });
    expect(stored.accessToken).not.toBe(auth.accessToken);
    expect(await service.accepts(stored.accessToken, auth.id)).toBe(true);
    const { useAuthStore } = await import('../stores/authStore');
    expect(useAuthStore.getState().auth).toEqual(stored);
  });

  it.each([
    ['/', 1],
    ['/sign-in', 0],
    ['/sign-up', 0],
  ])('a session that cannot be renewed on %s signs out %i time(s)', async (path, calls) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    window.history.replaceState(null, '', path);
    const { logout } = await renderSignedIn(null);
    await screen.findByText('failed 401');
    await waitFor(() => expect(logout).toHaveBeenCalledTimes(calls));
  });
});
