// The zone connections over the running page: the page stores, the REST
// client's synchronisation clients, the zone players and the online flag.
import type { ApiClient } from '../api/ApiClient';
import { config } from '../config';
import { zonePlayerEnvironment } from './zone-player-environment';
import { useOnlineStore } from '../stores/onlineStore';
import { useAuthStore } from '../stores/authStore';
import { useDeviceStore } from '../stores/deviceStore';
import { useQueueStore } from '../stores/queueStore';
import { useZoneStore } from '../stores/zoneStore';
import { useSettingsStore } from '../stores/settingsStore';
import { createZoneStorageAdapter, type ZoneStorageAdapter } from '../stores/zoneStorage';
import type { ConnectedSpeaker } from '../native/speaker-records';
import { createConnectedZoneClient } from '../zone/connected-zone-client';
import { NativeZonePlayer, PlayerEventEmitter, type SongCache } from '../zone/native-zone-player';
import { createZoneConnection, type ConnectionFactoryDeps } from '../zone/connections';
import type { PageZoneRegistry } from '../components/zone-registry';
import type { ZoneConnection, ZoneConnectionStores } from '../zone/zone-connection';
import type { PlayStatus } from '../shared/records';
import { log } from '../native/log';

// The one way the page makes a zone's player.
export function newZonePlayer(zoneId: string, songCache: SongCache): NativeZonePlayer {
  return new NativeZonePlayer({ zoneId, eventEmitter: new PlayerEventEmitter(), songCache }, zonePlayerEnvironment());
}

export const pageStores: ZoneConnectionStores = {
  getQueueData: (zoneId) => useQueueStore.getState().getQueueData(zoneId),
  createQueueData: (zoneId) => useQueueStore.getState().createQueueData(zoneId),
  setQueue: (zoneId, queueState) => useQueueStore.getState().setQueue(zoneId, queueState),
  setQueueData: (zoneId, partial) => useQueueStore.getState().setQueueData(zoneId, partial),
  setHomeDevice: (zoneId, partial) => useDeviceStore.getState().setHomeDevice(zoneId, partial),
  setSelectedDevice: (zoneId, device) => useDeviceStore.getState().setSelectedDevice(zoneId, device),
  setDevices: (zoneId, devices) => useDeviceStore.getState().setDevices(zoneId, devices),
  setCurrentZonePlayingStatus: (status) =>
    useZoneStore.getState().setState({ currentZonePlayingStatus: status as PlayStatus }),
};

export function connectionDeps(client: ApiClient): ConnectionFactoryDeps<NativeZonePlayer, ZoneStorageAdapter> {
  return {
    stores: pageStores,
    apiBase: config.ENDPOINT,
    isOnline: () => useOnlineStore.getState().isOnline,
    accessToken: () => useAuthStore.getState().auth?.accessToken ?? '',
    homeDevice: (zoneId) => useDeviceStore.getState().getHomeDevice(zoneId),
    storageAdapter: (zoneId) => createZoneStorageAdapter(zoneId),
    createClient: (options) => createConnectedZoneClient(options, client.zoneClientServices()),
  };
}

export interface InitialiseZoneDeps {
  client: ApiClient;
  songCache: SongCache;
  registry: PageZoneRegistry;
}

// Everything a zone needs before it can play here: its store data, its
// player with the speakers already connected to it, and its connection.
export async function initialiseZone(
  zoneId: string,
  connectedSpeakers: ConnectedSpeaker[],
  deps: InitialiseZoneDeps,
): Promise<ZoneConnection> {
  useDeviceStore.getState().createDeviceData(zoneId);
  useQueueStore.getState().createQueueData(zoneId);

  const { registry } = deps;
  let player = registry.player(zoneId);
  if (!player) {
    player = newZonePlayer(zoneId, deps.songCache);
    try {
      await player.init();
    } catch (error) {
      log.error('Failed to setup listeners', error);
    }
    player = registry.addPlayer(zoneId, player);
  }
  for (const speaker of connectedSpeakers) {
    if (speaker.initialised) await player.connectNewSpeaker(speaker.speakerId);
  }

  const existing = registry.connection(zoneId);
  if (existing) return existing;
  const advanced = useSettingsStore.getState().advancedMode;
  const connection = createZoneConnection(
    {
      zoneId,
      userId: useAuthStore.getState().auth?.userId ?? '',
      player,
      activateOnConnect: advanced,
      activateOnPlay: !advanced,
    },
    connectionDeps(deps.client),
  );
  return registry.addConnection(zoneId, connection);
}
