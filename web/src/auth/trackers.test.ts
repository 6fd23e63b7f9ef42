import { describe, expect, it, vi } from 'vitest';
import { identifyUser, initialiseTrackers, type Tracker } from './trackers';
import { analyticsTraits } from './user';
import type { User } from '../shared/records';

const user: User = {
  id: 'user-1',
  email: 'dana@example.test',
  accountId: 'account-1',
  firstName: 'Dana',
  lastName: null,
  createdAt: '2026-01-01T08:00:00.000Z',
  companyName: 'Harbour Spa',
  userType: 4,
  firstHear: 3,
};

function tracker(name: string, calls: string[], fail?: 'initialise' | 'identify'): Tracker {
  return {
    name,
    initialise: async () => {
      calls.push(`${name}.initialise`);
      if (fail === 'initialise') throw new Error(`${name} is down`);
    },
    identify: async (u) => {
      calls.push(`${name}.identify ${u.id}`);
      if (fail === 'identify') throw new Error(`${name} refused`);
    },
  };
}

describe('trackers', () => {
  it('start together, and a failure is logged without stopping the others', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const calls: string[] = [];
    await initialiseTrackers([tracker('a', calls), tracker('b', calls, 'initialise'), tracker('c', calls)]);
    expect(calls).toEqual(['a.initialise', 'b.initialise', 'c.initialise']);
    expect(error).toHaveBeenCalledWith('Could not initialise b', new Error('b is down'));
  });

  it('identify the user in their order, each failure kept to the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const calls: string[] = [];
    await identifyUser([tracker('a', calls, 'identify'), tracker('b', calls)], user);
    expect(calls).toEqual(['a.identify user-1', 'b.identify user-1']);
    expect(error).toHaveBeenCalledOnce();
  });
});

describe('analytics traits', () => {
  it.each([
    [
      'a full record',
      user,
      {
        firstName: 'Dana',
        email: 'dana@example.test',
        createdAt: '2026-01-01T08:00:00.000Z',
        companyName: 'Harbour Spa',
        company: { id: 'account-1', name: 'Harbour Spa' },
        userType: 'Account Owner',
        userTypeId: 4,
        firstHear: 'Conference',
        firstHearId: 3,
      },
    ],
    [
      'a record without account, company or referral',
      { id: 'u2', email: 'x@example.test', userType: 1, firstHear: null, accountId: null },
      {
        email: 'x@example.test',
        company: { id: undefined, name: undefined },
        userType: 'Subaccount',
        userTypeId: 1,
      },
    ],
  ])('%s', (_name, record, traits) => {
    expect(analyticsTraits(record as User)).toEqual(traits);
  });
});
