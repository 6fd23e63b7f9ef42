// Renders one screen for a test as the running page would show it to the
// signed-in demo user: the real REST client against the local service, the
// query cache, the confirmation dialog and the toasts, over the stand-in
// shell of `freshPageEachTest`. Modules are imported after the page's fresh
// start so that the stores are the test's own.
import type { ComponentType, ReactNode } from 'react';
import { render, type RenderResult } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { Toaster } from 'sonner';
import type { AuthResponse } from '../shared/records';
import { DEMO, type ServiceControls } from './serviceControls';

export interface ScreenOptions {
  path: string;
  pattern: string;
  page: () => Promise<{ default: ComponentType }>;
  user?: typeof DEMO;
  zoneId?: string;
  extraRoutes?: Record<string, ReactNode>;
}

export interface RenderedScreen extends RenderResult {
  auth: AuthResponse;
  queryClient: QueryClient;
  location: () => string;
}

export async function renderScreen(service: ServiceControls, options: ScreenOptions): Promise<RenderedScreen> {
  const auth = await service.signIn(options.user ?? DEMO);
  const { setAuthUserData } = await import('../stores/auth');
  await setAuthUserData(auth);
  const { useAuthStore } = await import('../stores/authStore');
  await useAuthStore.getState().refreshAuthData();
  const { VelMoraProvider } = await import('../api/VelMoraProvider');
  const { UserProvider } = await import('../auth/UserProvider');
  const { ActionConfirmationProvider } = await import('../components/ConfirmationProvider');
  const { NativeProvider } = await import('../native/NativeProvider');
  const { useZoneStore } = await import('../stores/zoneStore');
  if (options.zoneId) useZoneStore.getState().changeZone({ id: options.zoneId, name: options.zoneId });
  const Page = (await options.page()).default;
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false, refetchOnWindowFocus: false } } });
  let current = options.path;
  function Where() {
    current = useLocation().pathname;
    return null;
  }
  const result = render(
    <MemoryRouter initialEntries={[options.path]}>
      <QueryClientProvider client={queryClient}>
        <VelMoraProvider baseUrl={service.apiBase} logout={() => undefined}>
          <UserProvider>
            <NativeProvider>
            <ActionConfirmationProvider>
              <Where />
              <Routes>
                <Route path={options.pattern} element={<Page />} />
                {Object.entries(options.extraRoutes ?? {}).map(([path, element]) => (
                  <Route key={path} path={path} element={element} />
                ))}
              </Routes>
              <Toaster />
            </ActionConfirmationProvider>
            </NativeProvider>
          </UserProvider>
        </VelMoraProvider>
      </QueryClientProvider>
    </MemoryRouter>,
  );
  return { ...result, auth, queryClient, location: () => current };
}

// What the page sent, as "METHOD path status", without the browser's own
// preflight requests.
export async function sentRequests(service: ServiceControls): Promise<string[]> {
  return (await service.requests()).filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path} ${r.status}`);
}
