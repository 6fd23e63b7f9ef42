// How a zone's connection is made.
import { DeviceType, type DeviceState } from '../shared/records';
import { texts } from '../texts';
import {
  ZoneConnection,
  type ZoneConnectionDeps,
  type ZoneConnectionPlayer,
  type ZoneSyncClient,
} from './zone-connection';

export const TRACKED_DEVICE_INTERVAL_MS = 30_000;

// The options a zone client is made with; `P` is the zone's player and `A`
// its storage adapter, handed through as they are.
export interface ZoneClientOptions<P extends ZoneConnectionPlayer = ZoneConnectionPlayer, A = unknown> {
  isOnline: boolean;
  zoneId: string;
  mixer: () => P['mixer'];
  player: P;
  baseUrl: string;
  userId: string;
  deviceId: string;
  deviceName: string;
  deviceType: DeviceType;
  storageAdapter: A;
  activateOnConnect: boolean;
  activateOnPlay: boolean;
  trackedDeviceInterval: number;
}

export interface CreateConnectionArgs<P extends ZoneConnectionPlayer = ZoneConnectionPlayer> {
  zoneId: string;
  userId: string;
  player: P | undefined;
  activateOnConnect: boolean;
  activateOnPlay: boolean;
}

export interface ConnectionFactoryDeps<
  P extends ZoneConnectionPlayer = ZoneConnectionPlayer,
  A = unknown,
> extends ZoneConnectionDeps {
  apiBase: string;
  isOnline: () => boolean;
  accessToken: () => string;
  homeDevice: (zoneId: string) => Pick<DeviceState, 'deviceId' | 'name'> | undefined;
  storageAdapter: (zoneId: string) => A;
  createClient: (options: ZoneClientOptions<P, A>) => ZoneSyncClient;
}

// The synchronisation channel lives on the API host, without "/api".
export function syncBaseUrl(apiBase: string): string {
  return apiBase.replace(/\/+$/, '').replace(/\/api$/, '');
}

export function createZoneConnection<P extends ZoneConnectionPlayer, A>(
  args: CreateConnectionArgs<P>,
  deps: ConnectionFactoryDeps<P, A>,
): ZoneConnection {
  const home = deps.homeDevice(args.zoneId);
  if (!home) throw new Error(texts.noHomeDevice);
  const player = args.player;
  if (!player) throw new Error(texts.noPlayer);
  const storageAdapter = deps.storageAdapter(args.zoneId);
  const client = deps.createClient({
    isOnline: deps.isOnline(),
    zoneId: args.zoneId,
    mixer: () => player.mixer,
    player,
    baseUrl: syncBaseUrl(deps.apiBase),
    userId: args.userId,
    deviceId: home.deviceId,
    deviceName: home.name,
    deviceType: DeviceType.NATIVE,
    storageAdapter,
    activateOnConnect: args.activateOnConnect,
    activateOnPlay: args.activateOnPlay,
    trackedDeviceInterval: TRACKED_DEVICE_INTERVAL_MS,
  });
  return new ZoneConnection(args.zoneId, client, player, deps.accessToken(), storageAdapter, deps);
}
