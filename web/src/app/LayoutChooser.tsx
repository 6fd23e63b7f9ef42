// Picks the layout for the current path and holds the routes, the scroll
// reset and the toast area (with the one-time log file notice).
import { Suspense, useEffect, useLayoutEffect, useState } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router-dom';
import { Toaster } from 'sonner';
import { useVelMoraContext } from '../api/VelMoraProvider';
import { LoadingScreen } from '../components/LoadingScreen';
import { NotFound } from '../components/NotFound';
import { useLogFileNotice } from './log-file-notice';
import { chooseLayout, type LayoutKind } from '../components/rules/navigation-rules';
import { routeTable } from './routeTable';
import { PlayerLayout } from './PlayerLayout';

// A page's chunk comes from the program's own files: the wait is short and
// shows nothing rather than a flash of the spinner.
function AppRoutes() {
  return (
    <Suspense fallback={null}>
      <Routes>
        {routeTable.map(({ path, component: Page }) => (
          <Route key={path} path={path} element={<Page />} />
        ))}
        {/* The window opens on the page's file; its route is home. */}
        <Route path="/index.html" element={<Navigate to="/" replace />} />
        <Route path="*" element={<NotFound />} />
      </Routes>
    </Suspense>
  );
}

function ScrollReset() {
  const { pathname } = useLocation();
  useEffect(() => {
    document.body.scrollTo?.(0, 0);
    document.scrollingElement?.scrollTo?.(0, 0);
  }, [pathname]);
  return null;
}

export function LayoutChooser() {
  const { userId } = useVelMoraContext();
  const { pathname } = useLocation();
  const [layout, setLayout] = useState<LayoutKind | null>(null);
  useLogFileNotice();
  useLayoutEffect(() => setLayout(chooseLayout(userId, pathname)), [userId, pathname]);

  if (layout === null) return <LoadingScreen />;
  return (
    <>
      <ScrollReset />
      {layout === 'player' ? (
        <PlayerLayout>
          <AppRoutes />
        </PlayerLayout>
      ) : (
        <div className="h-full overflow-y-auto">
          <AppRoutes />
        </div>
      )}
      <Toaster theme="dark" position="bottom-center" visibleToasts={1} closeButton />
    </>
  );
}
