// The page root: a router on the browser history around the providers.
import { BrowserRouter } from 'react-router-dom';
import { VelMoraProvider } from '../api/VelMoraProvider';
import { AuthProvider } from '../auth/AuthProvider';
import { AppProviders } from './AppProviders';
import { UpdateCheck } from './UpdateCheck';

export function AppRoot() {
  return (
    <main className="h-full w-full bg-surface">
      <BrowserRouter>
        <UpdateCheck>
          <AuthProvider>
            <VelMoraProvider>
              <AppProviders />
            </VelMoraProvider>
          </AuthProvider>
        </UpdateCheck>
      </BrowserRouter>
    </main>
  );
}
