// Zone selection in a page (jsdom) over the real local service's zones.

import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, inject, it, vi } from 'vitest';
import { createQueryClient } from '../api/queryClient';
import type { AuthResponse, Zone } from '../shared/records';
import { freshPageEachTest } from '../testing/freshPage';
import { serviceControls } from '../testing/serviceControls';

const service = serviceControls(inject('localServiceOrigin'));
const page = freshPageEachTest();
const STATE = 'state-store.json';
let auth: AuthResponse;
let zones: Zone[];

beforeEach(async () => {
  await service.reset();
  await service.tokenLifetime(3600);
  auth = await service.signIn();
  const answer = await fetch(`${service.apiBase}/v1/account/${auth.accountId}/zones`, {
    headers: { Authorization: `Bearer ${auth.accessToken}` },
  });
  zones = (await answer.json()) as Zone[];
});

async function renderZones(accountId = auth.accountId!, savedZones: unknown[] = []) {
  page.shell.savedFiles.set(STATE, {
    auth: {
      accessToken: auth.accessToken,
      refreshToken: auth.refreshToken,
      userId: auth.id,
      accountId,
      userType: auth.userType,
    },
    'zone-store': { state: { zones: savedZones }, version: 0 },
  });
  const { VelMoraProvider } = await import('../app/VelMoraProvider');
  const { ZoneProvider, useZoneContext } = await import('./ZoneProvider');
  function Selected() {
    const selected = useZoneContext((state) => state.selected);
    return <p>selected:{selected.id}</p>;
  }
  render(
    <QueryClientProvider client={createQueryClient()}>
      <VelMoraProvider baseUrl={service.apiBase}>
        <ZoneProvider>
          <Selected />
        </ZoneProvider>
      </VelMoraProvider>
    </QueryClientProvider>,
  );
}

describe('ZoneProvider', () => {
  it('fails outside the provider with its message', async () => {
    const { useZoneContext } = await import('./ZoneProvider');
    function Lost() {
      useZoneContext();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Lost />)).toThrow('You must use useZoneContext inside ZoneProvider');
  });

  it.each([
    ['the remembered zone', 1, 1],
    ['the first zone when the remembered one is gone', 'gone', 0],
    ['the first zone when none is remembered', null, 0],
  ] as const)('selects %s and remembers it', async (_name, remembered, expected) => {
    expect(zones).toHaveLength(2);
    if (remembered !== null)
      localStorage.setItem('defaultZoneId', typeof remembered === 'number' ? zones[remembered].id : remembered);
    await renderZones();
    await screen.findByText(`selected:${zones[expected].id}`);
    expect(localStorage.getItem('defaultZoneId')).toBe(zones[expected].id);
    const { stateStore } = await import('./shellStore');
    await stateStore.flush();
    expect(page.shell.savedFiles.get(STATE)?.['zone-store']).toMatchObject({
      state: { zones, selected: { id: zones[expected].id } },
      version: 0,
    });
  });

  it('answers the zones fetched last when the fetch fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const saved = [{ id: 'zone-saved', name: 'Saved', accountId: 'x', createdAt: '2026-01-01T00:00:00.000Z' }];
    // Another account's zones are refused (403).
    await renderZones('account-other', saved);
    await screen.findByText('selected:zone-saved');
  });
});
