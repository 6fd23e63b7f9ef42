// A zone connection for screen tests, made of the page's own parts: the
// page's zone player over the stand-in shell (no sound here), the zone
// synchronisation client on the local service's real channel, the page
// stores, and the connection that joins them. Imported after the page's
// fresh start, like the screens.
import type { AuthResponse, PlayStatus } from '../shared/records';
import { DeviceType } from '../shared/records';

export async function connectZone(origin: string, auth: AuthResponse, zoneId: string) {
  const { ApiClient } = await import('../api/ApiClient');
  const { ConnectedZoneClient } = await import('../zone/connected-zone-client');
  const { newZonePlayer } = await import('../app/zone-runtime');
  const { zoneRegistry } = await import('../app/zone-registry');
  const { ZoneConnection } = await import('../zone/zone-connection');
  const { createZoneStorageAdapter } = await import('../stores/zoneStorage');
  const { useQueueStore } = await import('../stores/queueStore');
  const { useDeviceStore } = await import('../stores/deviceStore');
  const { useZoneStore } = await import('../stores/zoneStore');

  const api = new ApiClient(`${origin}/api`, () => undefined);
  api.auth.setTokenPair(auth.accessToken, auth.refreshToken);
  const player = newZonePlayer(zoneId, { getSongById: (id: string) => api.songs.getOne(id) });
  zoneRegistry.addPlayer(zoneId, player);
  useDeviceStore.getState().createDeviceData(zoneId);
  useQueueStore.getState().createQueueData(zoneId);
  const home = useDeviceStore.getState().getHomeDevice(zoneId)!;
  const storage = createZoneStorageAdapter(zoneId);
  const client = new ConnectedZoneClient(
    {
      baseUrl: origin,
      zoneId,
      deviceId: home.deviceId,
      deviceName: 'Screen test',
      deviceType: DeviceType.NATIVE,
      userId: auth.id,
      player,
      mixer: () => player.mixer,
      storageAdapter: storage as never,
      activateOnConnect: false,
      activateOnPlay: true,
      isOnline: true,
      getAccessToken: () => auth.accessToken,
    },
    api.users,
    api.playlists,
    api.songs,
  );
  const queue = useQueueStore.getState;
  const devices = useDeviceStore.getState;
  const connection = new ZoneConnection(zoneId, client, player, auth.accessToken, storage, {
    stores: {
      getQueueData: (id) => queue().getQueueData(id),
      createQueueData: (id) => queue().createQueueData(id),
      setQueue: (id, state) => queue().setQueue(id, state),
      setQueueData: (id, partial) => queue().setQueueData(id, partial),
      setHomeDevice: (id, partial) => devices().setHomeDevice(id, partial),
      setSelectedDevice: (id, device) => devices().setSelectedDevice(id, device),
      setDevices: (id, list) => devices().setDevices(id, list),
      setCurrentZonePlayingStatus: (status) =>
        useZoneStore.getState().setState({ currentZonePlayingStatus: status as PlayStatus }),
    },
  });
  zoneRegistry.addConnection(zoneId, connection);
  // Simple Mode: the zone plays on the system's default output.
  await player.connectNewSpeaker('default-velmora-output-device');
  await connection.connect();
  return { connection, client, player, api };
}
