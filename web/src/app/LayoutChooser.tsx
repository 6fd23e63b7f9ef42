// Picks the layout for the current path and holds the routes, the scroll
// reset and the toast area (with the one-time log file notice).
import { Suspense, useEffect, useLayoutEffect, useState, type ReactNode } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router-dom';
import { useVelMoraContext } from '../api/VelMoraContext';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { LoadingScreen } from '../components/LoadingScreen';
import { NotFound } from '../components/NotFound';
import { useLogFileNotice } from './log-file-notice';
import { chooseLayout, type LayoutKind } from '../components/rules/navigation-rules';
import { routeTable } from './routeTable';
import { PlayerLayout } from './PlayerLayout';
import { ToastArea } from './ToastArea';

// Each screen fails on its own: a new address draws it afresh.
function ScreenBoundary({ page }: { page: ReactNode }) {
  const { pathname } = useLocation();
  return (
    <ErrorBoundary key={pathname} scope="screen">
      {page}
    </ErrorBoundary>
  );
}

// A page's chunk comes from the program's own files: the wait is short and
// shows nothing rather than a flash of the spinner.
function AppRoutes() {
  return (
    <Suspense fallback={null}>
      <Routes>
        {routeTable.map(({ path, component: Page }) => (
          <Route key={path} path={path} element={<ScreenBoundary page={<Page />} />} />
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
      <ToastArea />
    </>
  );
}
