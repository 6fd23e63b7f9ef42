// Loads the speakers, sets up the native players and connects the zones at
// start and whenever another zone is selected; gives the screens the
// selected zone's connection.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useVelMoraContext } from '../api/VelMoraContext';
import { useSongCache } from '../api/songCache';
import { useNativeContext } from '../native/NativeProvider';
import { createModeRule } from './provider-environment';
import { useUser } from '../auth/UserProvider';
import { osType } from '../native/os';
import { whenHydrated } from '../stores/hydration';
import { useDeviceStore } from '../stores/deviceStore';
import { useQueueStore } from '../stores/queueStore';
import { useSpeakerStore } from '../stores/speakerStore';
import { useZoneStore } from '../stores/zoneStore';
import { useSettingsStore } from '../stores/settingsStore';
import { localSettings } from '../stores/localSettings';
import { useRegisteredConnection, useZoneRegistry } from '../components/zone-registry';
import { initialiseZone } from './zone-runtime';
import { localDeviceName } from '../zone/device-name';
import type { ZoneConnection } from '../zone/zone-connection';
import type { Song } from '../shared/records';
import { LoadingScreen } from '../components/LoadingScreen';
import { log } from '../native/log';

// Runs `work` after everything queued before it, so that mode changes and
// zone changes never interleave.
function useSerial() {
  const tail = useRef<Promise<unknown>>(Promise.resolve());
  return (work: () => Promise<unknown>) => {
    tail.current = tail.current.then(work).catch((error: unknown) => log.error('A zone connection step failed', error));
    return tail.current;
  };
}

export function ZoneConnectionProvider({ children }: { children: ReactNode }) {
  const { client } = useVelMoraContext();
  const songCache = useSongCache();
  const native = useNativeContext();
  const { user } = useUser();
  const [ready, setReady] = useState(false);
  const selectedZoneId = useZoneStore((s) => s.selected.id);
  const registry = useZoneRegistry();
  const selected = useRegisteredConnection(selectedZoneId);
  const advancedMode = useSettingsStore((s) => s.advancedMode);
  const speakers = useSpeakerStore((s) => s.speakers);
  const serial = useSerial();
  const modeRule = useRef(
    createModeRule({
      selectedZoneId: () => useZoneStore.getState().selected.id || undefined,
      selectedConnection: () => registry.connection(useZoneStore.getState().selected.id),
      allConnections: () => registry.allConnections(),
      connection: (zoneId) => registry.connection(zoneId),
    }),
  );
  // The zone players read full song records through the page's song cache.
  const deps = {
    client,
    registry,
    songCache: { getSongById: async (id: string) => (await songCache.getSongById(id)) as Song | undefined },
  };
  const depsRef = useRef(deps);
  depsRef.current = deps;

  // Once per page, after the stores have read their saved values.
  useEffect(() => {
    void serial(async () => {
      await Promise.all([
        whenHydrated(useDeviceStore),
        whenHydrated(useQueueStore),
        whenHydrated(useSpeakerStore),
        whenHydrated(useZoneStore),
      ]);
      modeRule.current.switchOnIfChannelsEnabled();
      // A new program holds no native zone players: a stored "initialised"
      // speaker would be handed restored playback it cannot play.
      useSpeakerStore.getState().resetSpeakers();
      try {
        await useSpeakerStore.getState().loadSpeakers();
      } catch (error) {
        log.error('Could not load speakers', error);
      }
      if (useSettingsStore.getState().advancedMode) {
        // The rule's first run in Advanced Mode clears the native zone players:
        // it runs before they are set up again from the stored channels, or
        // the zones would start without their speakers.
        await modeRule.current.run();
        await startAdvancedMode();
      }
      setReady(true);
    });

    async function startAdvancedMode() {
      try {
        await native.initialise();
      } catch (error) {
        log.error('Could not initialise the native zone players', error);
      }
      const connections: ZoneConnection[] = [];
      for (const [zoneId, records] of Object.entries(useSpeakerStore.getState().connectedSpeakers)) {
        try {
          connections.push(await initialiseZone(zoneId, records, depsRef.current));
        } catch (error) {
          log.error(`Could not initialise zone: ${zoneId}`, error);
        }
      }
      for (const connection of connections) {
        try {
          await connection.connect();
        } catch (error) {
          log.error(`Could not connect to zone: ${connection.zoneId}`, error);
        }
      }
    }
    // Start-up runs once for the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The selected zone is set up and connected whenever it changes.
  useEffect(() => {
    if (!ready || !selectedZoneId) return;
    void serial(async () => {
      try {
        const records = useSpeakerStore.getState().getConnectedSpeakers(selectedZoneId);
        const connection = await initialiseZone(selectedZoneId, records, depsRef.current);
        await connection.connect();
      } catch (error) {
        log.error(`Could not connect to zone: ${selectedZoneId}`, error);
      }
    });
  }, [ready, selectedZoneId, serial]);

  // Simple or Advanced Mode: which speakers play which zone.
  useEffect(() => {
    if (!ready) return;
    void serial(() => modeRule.current.run());
  }, [ready, advancedMode, selected, speakers, serial]);

  // This computer's name in the selected zone.
  useEffect(() => {
    if (!user || !selected) return;
    const name = localDeviceName(localSettings.getDeviceName(), user, osType(), window.screen?.width ?? 0);
    selected.device.setDeviceName(name);
  }, [user, selected]);

  if (!ready) return <LoadingScreen />;
  return <>{children}</>;
}
