// The user record's labels and the traits the trackers are given.
import type { User } from '../shared/records';
import type { AnalyticsValues } from '../monitoring/analytics';

export const USER_TYPE_LABELS: Record<number, string> = {
  1: 'Subaccount',
  2: 'Account Manager',
  3: 'Admin',
  4: 'Account Owner',
};

// Where a user first heard of the service.
export const REFERRAL_SOURCE_LABELS: Record<number, string> = {
  1: 'Trade show',
  2: 'Industry association',
  3: 'Conference',
  4: 'Search engine',
  5: 'Social media',
  6: 'Recommendation',
  7: 'Other',
};

// The analytics traits of a user; members the record lacks are left out.
export function analyticsTraits(user: User): AnalyticsValues {
  const traits: AnalyticsValues = {};
  for (const key of ['firstName', 'lastName', 'email', 'createdAt', 'companyName'] as const) {
    const value = user[key];
    if (value !== undefined && value !== null && value !== '') traits[key] = value;
  }
  traits.company = { id: user.accountId ?? undefined, name: user.companyName ?? undefined };
  if (typeof user.userType === 'number') {
    traits.userType = USER_TYPE_LABELS[user.userType];
    traits.userTypeId = user.userType;
  }
  if (typeof user.firstHear === 'number') {
    const label = REFERRAL_SOURCE_LABELS[user.firstHear];
    if (label) traits.firstHear = label;
    traits.firstHearId = user.firstHear;
  }
  return traits;
}
