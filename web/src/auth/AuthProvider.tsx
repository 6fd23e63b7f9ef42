// The stored sign-in record, and the rule that keeps a signed-out user on the
// sign-in page and a signed-in user away from it. The frame places this
// provider twice (around the REST client and around the screens); both share
// one record, so a refresh through either is seen by both.
import { createContext, useContext, useEffect, type ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { create } from 'zustand';
import { getUserAuthData, type AuthRecord } from '../stores/auth';
import { authRedirect } from '../frame/navigation-rules';
import { LoadingScreen } from '../components/LoadingScreen';
import { texts } from '../texts';

export interface AuthDataContextValue {
  authData: AuthRecord | null;
  refreshAuthData: () => Promise<AuthRecord | null>;
}

interface AuthRecordState {
  authData: AuthRecord | null;
  loaded: boolean;
  refresh: () => Promise<AuthRecord | null>;
}

export const useAuthRecord = create<AuthRecordState>()((set) => ({
  authData: null,
  loaded: false,
  refresh: async () => {
    let record: AuthRecord | null = null;
    try {
      record = await getUserAuthData();
    } catch (error) {
      console.error('Could not read the sign-in record', error);
    }
    set({ authData: record, loaded: true });
    return record;
  },
}));

const AuthDataContext = createContext<AuthDataContextValue | null>(null);

export function useAuthDataContext(): AuthDataContextValue {
  const value = useContext(AuthDataContext);
  if (!value) throw new Error(texts.useAuthDataContextOutside);
  return value;
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const authData = useAuthRecord((s) => s.authData);
  const loaded = useAuthRecord((s) => s.loaded);
  const refreshAuthData = useAuthRecord((s) => s.refresh);
  const location = useLocation();
  const navigate = useNavigate();

  useEffect(() => {
    if (!useAuthRecord.getState().loaded) void refreshAuthData();
  }, [refreshAuthData]);

  const hasToken = Boolean(authData?.accessToken);
  useEffect(() => {
    if (!loaded) return;
    const target = authRedirect(hasToken, location.pathname);
    if (target !== null) navigate(target, { replace: true });
  }, [loaded, hasToken, location.pathname, navigate]);

  if (!loaded) return <LoadingScreen />;
  return (
    <AuthDataContext.Provider value={{ authData, refreshAuthData }}>{children}</AuthDataContext.Provider>
  );
}
