// Renders one screen for a test as the running page would show it to the
// signed-in demo user: the real REST client against the local service, the
// query cache, the confirmation dialog and the toasts, over the stand-in
// shell of `freshPageEachTest`. Modules are imported after the page's fresh
// start so that the stores are the test's own.
import type { ComponentType, ReactNode } from 'react';
import { render, type RenderResult } from '@testing-library/react';

// jsdom lays nothing out and has no size observer; the sliders ask for one.
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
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
  const { VelMoraProvider } = await import('../app/VelMoraProvider');
  const { UserProvider } = await import('../auth/UserProvider');
  const { ActionConfirmationProvider } = await import('../components/ConfirmationProvider');
  const { NativeProvider } = await import('../native/NativeProvider');
  const { nativeOperations } = await import('../app/provider-environment');
  const { zoneRegistry } = await import('../app/zone-registry');
  const { ZoneRegistryContext } = await import('../components/zone-registry');
  const { useZoneStore } = await import('../stores/zoneStore');
  if (options.zoneId) {
    // The account's zones as the zone list left them, and the chosen one selected.
    const answer = await fetch(`${service.apiBase}/v1/account/${auth.accountId}/zones`, {
      headers: { Authorization: `Bearer ${auth.accessToken}` },
    });
    const zones = (await answer.json()) as { id: string; name: string }[];
    useZoneStore.getState().setZones(zones.map(({ id, name }) => ({ id, name })));
    const zone = zones.find((z) => z.id === options.zoneId);
    useZoneStore.getState().changeZone({ id: options.zoneId, name: zone?.name ?? options.zoneId });
  }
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
          <ZoneRegistryContext.Provider value={zoneRegistry}>
            <UserProvider>
              <NativeProvider operations={nativeOperations}>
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
          </ZoneRegistryContext.Provider>
        </VelMoraProvider>
      </QueryClientProvider>
    </MemoryRouter>,
  );
  return { ...result, auth, queryClient, location: () => current };
}

// What the page sent, as "METHOD path status", without the browser's own
// preflight requests.
export async function sentRequests(service: ServiceControls): Promise<string[]> {
  return (await service.requests())
    .filter((r) => r.method !== 'OPTIONS')
    .map((r) => `${r.method} ${r.path} ${r.status}`);
}
