// The signed-in user's record in the state file. Each write replaces it whole.

import type { AuthResponse, TokenPair, UserType } from '../shared/records';
import { stateStore } from './shellStore';

export const AUTH_KEY = 'auth';

export interface AuthRecord {
  accessToken: string;
  refreshToken: string;
  userId: string;
  accountId: string | null;
  userType: UserType;
}

// What sign-in, the deep-link code exchange and a token refresh answer; the
// user's id arrives as `id`.
export type AuthAnswer = Pick<AuthResponse, 'id' | 'accessToken' | 'refreshToken' | 'accountId' | 'userType'>;

export function authRecordOf(answer: AuthAnswer): AuthRecord {
  return {
    accessToken: answer.accessToken,
    refreshToken: answer.refreshToken,
    userId: answer.id,
    accountId: answer.accountId,
    userType: answer.userType,
  };
}

export async function setAuthUserData(answer: AuthAnswer): Promise<AuthRecord> {
  const record = authRecordOf(answer);
  await stateStore.set(AUTH_KEY, record);
  return record;
}

// After a token refresh: the new pair over the signed-in user's record. A
// refresh that ends after sign-out stores nothing, so it cannot sign the
// user in again.
export async function setRefreshedTokens(tokens: TokenPair): Promise<AuthRecord | null> {
  const held = await getUserAuthData();
  if (!held) return null;
  const record = { ...held, accessToken: tokens.accessToken, refreshToken: tokens.refreshToken };
  await stateStore.set(AUTH_KEY, record);
  return record;
}

export function getUserAuthData(): Promise<AuthRecord | null> {
  return stateStore.get<AuthRecord>(AUTH_KEY);
}

// Empties the whole state file: the user, every persisted store, every zone.
export function removeUserData(): Promise<void> {
  return stateStore.clear();
}
