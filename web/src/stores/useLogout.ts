// Sign-out: everything the session left behind is cleared and the window
// starts again on the sign-in page.
import { useCallback } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { signOut } from './session';

export function useLogout(): () => void {
  const queryClient = useQueryClient();
  return useCallback(() => {
    void signOut({ clearQueryCache: () => queryClient.clear() });
  }, [queryClient]);
}
