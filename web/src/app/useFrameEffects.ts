// What the application providers run for the whole page: the online probe
// and its redirect, handing the online flag to the zone connections, and the
// install and update events.
import { useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { config } from '../config';
import { useAppVersionStore } from '../stores/appVersionStore';
import { useZoneRegistry } from '../components/zone-registry';
import { useOnlineStore } from '../stores/onlineStore';
import { healthCheckUrl, startOnlineProbe } from './online-probe';
import { offlineRedirect } from '../components/rules/navigation-rules';
import { versionEvent } from './version-events';
import { trackEvent } from '../auth/analytics-service';
import { useVelMoraContext } from '../api/VelMoraContext';
import { useDownloadedPlaylistsStore } from '../stores/downloadedPlaylistsStore';
import { refreshLegacyPlaylists } from './legacyPlaylists';
import { log } from '../native/log';

export function useOnlineProbe(): void {
  useEffect(
    () =>
      startOnlineProbe({
        url: healthCheckUrl(config.ENDPOINT),
        setIsOnline: (online) => useOnlineStore.getState().setIsOnline(online),
      }),
    [],
  );
}

// Offline, a signed-in user is kept on the downloaded pages.
export function useOfflineRedirect(isSignedIn: boolean): void {
  const isOnline = useOnlineStore((s) => s.isOnline);
  const { pathname } = useLocation();
  const navigate = useNavigate();
  useEffect(() => {
    const target = offlineRedirect(isOnline, isSignedIn, pathname);
    if (target !== null) navigate(target, { replace: true });
  }, [isOnline, isSignedIn, pathname, navigate]);
}

// Every change of the flag reaches every zone's synchronisation client.
export function useOnlineFlagForConnections(): void {
  const isOnline = useOnlineStore((s) => s.isOnline);
  const registry = useZoneRegistry();
  const previous = useRef(isOnline);
  useEffect(() => {
    if (previous.current === isOnline) return;
    previous.current = isOnline;
    for (const connection of registry.allConnections()) {
      connection.setIsOnline(isOnline);
    }
  }, [isOnline, registry]);
}

let versionEventSent = false;

export function useVersionEvents(): void {
  useEffect(() => {
    if (versionEventSent) return;
    versionEventSent = true;
    const store = useAppVersionStore.getState();
    store
      .loadInitialVersions()
      .then((running) => {
        const event = versionEvent(useAppVersionStore.getState().previousVersion, running);
        if (event) trackEvent(event.name, event.properties);
      })
      .catch((error) => log.error('Could not read the application version', error));
  }, []);
}

// Whenever the offline catalogue holds entries of an older version, they are
// brought up to date from the service.
export function useLegacyPlaylistRefresh(): void {
  const { client } = useVelMoraContext();
  const hasLegacy = useDownloadedPlaylistsStore((s) => s.hasLegacyPlaylists);
  useEffect(() => {
    if (hasLegacy) void refreshLegacyPlaylists(client, useDownloadedPlaylistsStore.getState());
  }, [hasLegacy, client]);
}
