// The stored sign-in record, and the rule that keeps a signed-out user on the
// sign-in page and a signed-in user away from it. The frame places this
// provider twice (around the REST client and around the screens); both read
// the one auth store, so a refresh through either is seen by both.
import { createContext, useContext, useEffect, type ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import type { AuthRecord } from '../stores/auth';
import { useAuthStore } from '../stores/authStore';
import { authRedirect } from '../components/rules/navigation-rules';
import { LoadingScreen } from '../components/LoadingScreen';
import { texts } from '../texts';

export interface AuthDataContextValue {
  authData: AuthRecord | null;
  refreshAuthData: () => Promise<void>;
}

const AuthDataContext = createContext<AuthDataContextValue | null>(null);

export function useAuthDataContext(): AuthDataContextValue {
  const value = useContext(AuthDataContext);
  if (!value) throw new Error(texts.useAuthDataContextOutside);
  return value;
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const authData = useAuthStore((s) => s.auth);
  const loaded = useAuthStore((s) => s.loaded);
  const refreshAuthData = useAuthStore((s) => s.refreshAuthData);
  const location = useLocation();
  const navigate = useNavigate();

  useEffect(() => {
    if (!useAuthStore.getState().loaded) void refreshAuthData();
  }, [refreshAuthData]);

  const hasToken = Boolean(authData?.accessToken);
  useEffect(() => {
    if (!loaded) return;
    const target = authRedirect(hasToken, location.pathname);
    if (target !== null) navigate(target, { replace: true });
  }, [loaded, hasToken, location.pathname, navigate]);

  if (!loaded) return <LoadingScreen />;
  return <AuthDataContext.Provider value={{ authData, refreshAuthData }}>{children}</AuthDataContext.Provider>;
}
