// The zones page against the local service: create, rename and delete with
// the name rules, the last zone, a refused change, and the selection after
// deleting the selected zone.
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Zone } from '../../shared/records';
import { freshPageEachTest } from '../../testing/freshPage';
import { renderScreen, sentRequests } from '../../testing/screenHarness';
import { serviceControls } from '../../testing/serviceControls';

const service = serviceControls(inject('localServiceOrigin'));
freshPageEachTest();

beforeEach(async () => {
  await service.reset();
  await service.clearRequests();
});
afterEach(cleanup);

const open = () =>
  renderScreen(service, { path: '/zones', pattern: '/zones', page: () => import('./index'), zoneId: 'zone-reception' });
const names = () => screen.getAllByTestId('zone-name').map((node) => node.textContent);

async function serverZones(token: string, accountId: string): Promise<Zone[]> {
  const answer = await fetch(`${service.apiBase}/v1/account/${accountId}/zones`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  return (await answer.json()) as Zone[];
}

describe('zones page', () => {
  it('lists the zones under its title and introduction', async () => {
    await open();
    expect(screen.getByRole('heading', { name: 'Zones' })).toBeTruthy();
    expect(screen.getByText(/A zone is a specific space in your spa/)).toBeTruthy();
    await waitFor(() => expect(names()).toEqual(['Reception', 'Treatment Room']));
  });

  it.each([
    ['', 'Name is required'],
    ['Bar', 'Name must be at least 4 characters long'],
    ['x'.repeat(101), 'Name must be at most 100 characters long'],
  ])('refuses the new name %j with "%s" and sends nothing', async (name, message) => {
    const user = userEvent.setup();
    await open();
    await waitFor(() => expect(names()).toHaveLength(2));
    await user.click(screen.getByRole('button', { name: 'New Zone' }));
    if (name) await user.type(screen.getByPlaceholderText('Type a name'), name);
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect((await sentRequests(service)).filter((line) => line.startsWith('POST /api/v1/account'))).toEqual([]);
  });

  it('creates zones of 4 and of 100 characters', async () => {
    const user = userEvent.setup();
    const { auth } = await open();
    await waitFor(() => expect(names()).toHaveLength(2));
    for (const name of ['Hall', 'y'.repeat(100)]) {
      await user.click(screen.getByRole('button', { name: 'New Zone' }));
      await user.type(screen.getByPlaceholderText('Type a name'), name);
      await user.click(screen.getByRole('button', { name: 'Save' }));
      await waitFor(() => expect(names()).toContain(name));
    }
    await waitFor(async () =>
      expect((await serverZones(auth.accessToken, auth.accountId!)).map((z) => z.name)).toEqual(
        expect.arrayContaining(['Hall', 'y'.repeat(100)]),
      ),
    );
  });

  it('renames a zone from its edit button', async () => {
    const user = userEvent.setup();
    const { auth } = await open();
    await waitFor(() => expect(names()).toHaveLength(2));
    await user.click(screen.getByRole('button', { name: 'Edit Zone: Treatment Room' }));
    const field = screen.getByPlaceholderText('Type a name');
    expect((field as HTMLInputElement).value).toBe('Treatment Room');
    await user.clear(field);
    await user.type(field, 'Quiet Room');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(names()).toEqual(['Reception', 'Quiet Room']));
    await waitFor(async () => {
      const stored = await serverZones(auth.accessToken, auth.accountId!);
      expect(stored.find((z) => z.id === 'zone-treatment')?.name).toBe('Quiet Room');
    });
  });

  it('deletes the selected zone and selects the first remaining one; the last zone offers no deletion', async () => {
    const user = userEvent.setup();
    await open();
    await waitFor(() => expect(names()).toHaveLength(2));
    const { useZoneStore } = await import('../../stores/zoneStore');
    expect(useZoneStore.getState().selected.id).toBe('zone-reception');
    await user.click(screen.getByRole('button', { name: 'Zone options: Reception' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Delete Zone' }));
    // Nothing goes before the question is answered.
    const question = await screen.findByRole('dialog', { name: 'Are you sure?' });
    expect(question.textContent).toContain('This will delete the zone \u201cReception\u201d and its settings.');
    expect(names()).toHaveLength(2);
    await user.click(within(question).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(names()).toEqual(['Treatment Room']));
    await waitFor(() => expect(useZoneStore.getState().selected.id).toBe('zone-treatment'));
    await user.click(screen.getByRole('button', { name: 'Zone options: Treatment Room' }));
    const menu = await screen.findByRole('menu');
    expect(within(menu).queryByRole('menuitem', { name: 'Delete Zone' })).toBeNull();
    expect(within(menu).getByRole('menuitem', { name: 'Edit Zone' })).toBeTruthy();
  });

  it('puts a refused rename back and reads the list again', async () => {
    const user = userEvent.setup();
    const { auth } = await open();
    await waitFor(() => expect(names()).toHaveLength(2));
    // Another device of the account removes the zone first.
    await fetch(`${service.apiBase}/v1/account/${auth.accountId}/zones/zone-treatment`, {
      method: 'DELETE',
      headers: { Authorization: `Bearer ${auth.accessToken}` },
    });
    await service.clearRequests();
    await user.click(screen.getByRole('button', { name: 'Edit Zone: Treatment Room' }));
    const field = screen.getByPlaceholderText('Type a name');
    await user.clear(field);
    await user.type(field, 'Gone Room');
    fireEvent.submit(field.closest('form')!);
    await waitFor(() => expect(names()).toEqual(['Reception']));
    expect(await screen.findByText('The zone could not be renamed.')).toBeTruthy();
    await waitFor(async () => {
      expect(await sentRequests(service)).toEqual([
        `PATCH /api/v1/account/${auth.accountId}/zones/zone-treatment 404`,
        `GET /api/v1/account/${auth.accountId}/zones 200`,
      ]);
    });
  });
});
