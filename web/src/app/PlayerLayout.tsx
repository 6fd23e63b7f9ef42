// The signed-in layout: the player shell around the sidebar, the account
// menu and the page. On "logout" it tears down everything the session set up.
import { useEffect, type ReactNode } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { appEvents } from '../appEvents';
import { Sidebar } from './Sidebar';
import { AccountMenu } from './AccountMenu';
import { useMediaQuery, WIDE_QUERY } from './useMediaQuery';
import { PlayerShell } from './PlayerShell';
import { teardownSession } from './teardown';
import { PAGE_CONTENT_ID } from '../components/focus';

export function PlayerLayout({ children }: { children: ReactNode }) {
  const wide = useMediaQuery(WIDE_QUERY);
  const queryClient = useQueryClient();

  useEffect(() => {
    const onLogout = () => void teardownSession({ clearQueryCache: () => queryClient.clear() });
    appEvents.on('logout', onLogout);
    return () => appEvents.off('logout', onLogout);
  }, [queryClient]);

  return (
    <PlayerShell>
      <div className="flex min-h-0 flex-1 flex-col sm:flex-row">
        <Sidebar />
        <div className="flex min-h-0 min-w-0 flex-1 flex-col">
          {wide && (
            <header className="flex h-12 shrink-0 items-center justify-end border-b border-line px-4">
              <AccountMenu />
            </header>
          )}
          {/* Takes the focus when what held it goes away (see focus.ts). */}
          <div id={PAGE_CONTENT_ID} tabIndex={-1} className="min-h-0 flex-1 overflow-y-auto focus:outline-none">
            {children}
          </div>
        </div>
      </div>
    </PlayerShell>
  );
}
