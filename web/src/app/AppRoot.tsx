// The page root: a router on the browser history around the providers, and
// the window's error boundary around them all.
import { BrowserRouter } from 'react-router-dom';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { VelMoraProvider } from './VelMoraProvider';
import { AuthProvider } from '../auth/AuthProvider';
import { AppProviders } from './AppProviders';
import { UpdateCheck } from './UpdateCheck';
import { ZoneRegistryContext } from '../components/zone-registry';
import { zoneRegistry } from './zone-registry';

export function AppRoot() {
  return (
    <main className="h-full w-full bg-surface">
      <BrowserRouter>
        <ErrorBoundary scope="window">
          <UpdateCheck>
            <ZoneRegistryContext.Provider value={zoneRegistry}>
              <AuthProvider>
                <VelMoraProvider>
                  <AppProviders />
                </VelMoraProvider>
              </AuthProvider>
            </ZoneRegistryContext.Provider>
          </UpdateCheck>
        </ErrorBoundary>
      </BrowserRouter>
    </main>
  );
}
