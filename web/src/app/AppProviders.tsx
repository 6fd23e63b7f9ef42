// The providers every page runs inside, in their fixed order.
import type { ReactNode } from 'react';
import { QueryClientProvider } from '@tanstack/react-query';
import { useVelMoraContext } from '../api/VelMoraContext';
import { AuthProvider } from '../auth/AuthProvider';
import { TrackingProvider } from '../auth/TrackingProvider';
import { UserProvider } from '../auth/UserProvider';
import { ActionConfirmationProvider } from '../components/ConfirmationProvider';
import { ZoneProvider } from '../stores/ZoneProvider';
import { LayoutChooser } from './LayoutChooser';
import { OfflineBar } from './OfflineBar';
import { queryClient } from './queryClient';
import {
  useLegacyPlaylistRefresh,
  useOfflineRedirect,
  useOnlineFlagForConnections,
  useOnlineProbe,
  useVersionEvents,
} from './useFrameEffects';

export function AppProviders({ children }: { children?: ReactNode }) {
  const { userId } = useVelMoraContext();
  useOnlineProbe();
  useOfflineRedirect(userId !== '');
  useOnlineFlagForConnections();
  useVersionEvents();
  useLegacyPlaylistRefresh();
  return (
    <div className="flex h-full flex-col">
      <OfflineBar />
      <div className="min-h-0 flex-1">
        <QueryClientProvider client={queryClient}>
          <UserProvider>
            <TrackingProvider>
              <AuthProvider>
                <ZoneProvider>
                  <ActionConfirmationProvider>
                    <LayoutChooser />
                    {children}
                  </ActionConfirmationProvider>
                </ZoneProvider>
              </AuthProvider>
            </TrackingProvider>
          </UserProvider>
        </QueryClientProvider>
      </div>
    </div>
  );
}
