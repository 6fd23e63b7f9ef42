// The zone connections over the running page: the page stores, the REST
// client's synchronisation clients, the zone players and the online flag.
import type { ApiClient } from '../api/ApiClient';
import { registerConnectedZoneClient } from '../api/ApiClient';
import { config } from '../config';
import { setOnlineSource } from './zone-player-environment';
import { setSpeakerRemover } from '../native/provider-environment';
import { useOnlineStore } from '../frame/onlineStore';
import { useAuthStore } from '../stores/authStore';
import { useDeviceStore } from '../stores/deviceStore';
import { useQueueStore } from '../stores/queueStore';
import { useZoneStore } from '../stores/zoneStore';
import { usePlayerStore } from '../stores/playerStore';
import { useSettingsStore } from '../stores/settingsStore';
import { createZoneStorageAdapter } from '../stores/zoneStorage';
import type { ConnectedSpeaker } from '../native/speaker-records';
import { ConnectedZoneClient, type ConnectedZoneClientOptions } from './connected-zone-client';
import { NativeZonePlayer, PlayerEventEmitter, type SongCache } from './native-zone-player';
import { createZoneConnection, useConnectionStore, type ConnectionFactoryDeps } from './connections';
import type { ZoneConnection, ZoneConnectionStores, ZoneSyncClient } from './zone-connection';
import type { PlayStatus } from '../shared/records';
import { log } from '../monitoring/log';

registerConnectedZoneClient(
  (options, services) =>
    new ConnectedZoneClient(
      {
        ...(options as ConnectedZoneClientOptions),
        getAccessToken: services.getAccessToken,
        renewAccessToken: services.renewAccessToken,
      },
      services.users,
      services.playlists,
      services.songs,
    ),
);
setOnlineSource(() => useOnlineStore.getState().isOnline);
// A speaker leaves a zone through the zone's connection when there is one.
setSpeakerRemover((zoneId, deviceId) => {
  const connection = useConnectionStore.getState().getConnection(zoneId);
  if (connection) connection.removeSpeaker(deviceId);
  else usePlayerStore.getState().getPlayer(zoneId)?.removeSpeaker(deviceId);
});

export const pageStores: ZoneConnectionStores = {
  getQueueData: (zoneId) => useQueueStore.getState().getQueueData(zoneId) as never,
  createQueueData: (zoneId) => useQueueStore.getState().createQueueData(zoneId),
  setQueue: (zoneId, queueState) => useQueueStore.getState().setQueue(zoneId, queueState),
  setQueueData: (zoneId, partial) => useQueueStore.getState().setQueueData(zoneId, partial as never),
  setHomeDevice: (zoneId, partial) => useDeviceStore.getState().setHomeDevice(zoneId, partial as never),
  setSelectedDevice: (zoneId, device) => useDeviceStore.getState().setSelectedDevice(zoneId, device as never),
  setDevices: (zoneId, devices) => useDeviceStore.getState().setDevices(zoneId, devices as never),
  setCurrentZonePlayingStatus: (status) =>
    useZoneStore.getState().setState({ currentZonePlayingStatus: status as PlayStatus }),
};

export function connectionDeps(client: ApiClient): ConnectionFactoryDeps {
  return {
    stores: pageStores,
    apiBase: config.ENDPOINT,
    isOnline: () => useOnlineStore.getState().isOnline,
    accessToken: () => useAuthStore.getState().auth?.accessToken ?? '',
    homeDevice: (zoneId) => useDeviceStore.getState().getHomeDevice(zoneId),
    storageAdapter: (zoneId) => createZoneStorageAdapter(zoneId),
    createClient: (options) => client.getConnectedZoneClient<ZoneSyncClient>(options),
  };
}

export interface InitialiseZoneDeps {
  client: ApiClient;
  songCache: SongCache;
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

  let player = usePlayerStore.getState().getPlayer(zoneId);
  if (!player) {
    player = new NativeZonePlayer({ zoneId, eventEmitter: new PlayerEventEmitter(), songCache: deps.songCache });
    try {
      await player.init();
    } catch (error) {
      log.error('Failed to setup listeners', error);
    }
    usePlayerStore.getState().createPlayerData(zoneId, player);
    player = usePlayerStore.getState().getPlayer(zoneId) ?? player;
  }
  for (const speaker of connectedSpeakers) {
    if (speaker.initialised) await player.connectNewSpeaker(speaker.speakerId);
  }

  const connections = useConnectionStore.getState();
  const existing = connections.getConnection(zoneId);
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
  connections.createConnectionData(zoneId, connection);
  return useConnectionStore.getState().getConnection(zoneId) ?? connection;
}
