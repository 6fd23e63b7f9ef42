// Makes the signed-in user known to the trackers and records page views. The
// trackers start once the first screen is up: their code is not part of it.
import { useEffect, useState, type ReactNode } from 'react';
import { useLocation } from 'react-router-dom';
import { useUser } from './UserProvider';
import { identifyUser, initialiseTrackers, TRACKERS } from './trackers';
import { analytics, analyticsContext } from './analytics-service';
import { afterFirstScreen } from '../monitoring/after-first-screen';

let initialised: Promise<void> | null = null;

export function TrackingProvider({ children }: { children: ReactNode }) {
  const { user, isLoading } = useUser();
  const [ready, setReady] = useState(false);
  const location = useLocation();

  useEffect(() => {
    initialised ??= afterFirstScreen().then(() => initialiseTrackers(TRACKERS));
    let live = true;
    void initialised.then(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (ready && !isLoading && user) void identifyUser(TRACKERS, user);
  }, [ready, isLoading, user]);

  useEffect(() => {
    if (ready) analytics().page(location.pathname, analyticsContext());
  }, [ready, location.pathname]);

  return <>{children}</>;
}
