// Signs the user out when a catalogue read says the user no longer has an
// account.
import { useEffect } from 'react';
import { NO_ACCOUNT_MESSAGE } from '../../shared/records';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { useLogout } from '../../stores/useLogout';
import { mustSignOutAfter } from '../rules/catalogue-rules';

export function failureOf(error: unknown): { status?: number; message?: string } | null {
  if (!error) return null;
  const response = (error as { response?: { status?: number; data?: { message?: string } } }).response;
  return { status: response?.status, message: response?.data?.message };
}

export function useAccountCheck(error: unknown) {
  const { accountId } = useVelMoraContext();
  const logout = useLogout();
  useEffect(() => {
    if (mustSignOutAfter(failureOf(error), accountId, NO_ACCOUNT_MESSAGE)) logout();
  }, [error, accountId, logout]);
}
