// What the zone sync tests need of the local service that the test run
// started: its controls, sign-in and refresh, the account's zones, the zone
// messages it recorded; and plain socket.io devices of a zone (a browser, a
// second computer). Used only by tests.
import { io, type Socket } from 'socket.io-client';
import {
  DeviceType,
  MessageType,
  ZONE_NAMESPACE,
  ZONE_PROTOCOL_VERSION,
  type AuthResponse,
  type DeviceState,
  type RecordedZoneMessage,
  type Zone,
  type ZoneAckResponse,
  type ZoneMessage,
  initialZoneState,
} from '../shared/records';
import { serviceControls } from './serviceControls';

// Polls `probe` until it answers a value other than undefined/false, or
// fails after `ms` with `what` in the message.
export async function waitUntil<T>(what: string, probe: () => T | Promise<T>, ms = 15_000): Promise<NonNullable<T>> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== null && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The local service that the test run started, with what the zone tests
// need beyond the common controls.
export function zoneService(origin: string) {
  const controls = serviceControls(origin);
  const json = async <T>(answer: Response, what: string): Promise<T> => {
    if (!answer.ok) throw new Error(`${what}: ${answer.status}`);
    const text = await answer.text();
    return (text ? JSON.parse(text) : undefined) as T;
  };
  return {
    ...controls,
    origin,
    async refresh(refreshToken: string): Promise<AuthResponse> {
      const answer = await fetch(`${controls.apiBase}/v1/auth/refresh`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ refreshToken }),
      });
      return json(answer, 'refresh');
    },
    async zones(auth: AuthResponse): Promise<Zone[]> {
      const answer = await fetch(`${controls.apiBase}/v1/account/${auth.accountId}/zones`, {
        headers: { Authorization: `Bearer ${auth.accessToken}` },
      });
      return json(answer, 'zones');
    },
    // Ends the zone's connections from the server's side, as a shutdown of the service does.
    async endZoneConnections(zoneId: string): Promise<void> {
      await json(await fetch(`${origin}/__test__/zones/${zoneId}/disconnect`, { method: 'POST' }), 'disconnect');
    },
    async clearZoneMessages(): Promise<void> {
      await json(await fetch(`${origin}/__test__/zone-messages`, { method: 'DELETE' }), 'zone-messages');
    },
    // What one device of a zone sent of one kind, as the server recorded it.
    async zoneMessages(deviceId: string, event: string): Promise<RecordedZoneMessage[]> {
      const all = await json<RecordedZoneMessage[]>(await fetch(`${origin}/__test__/zone-messages`), 'zone-messages');
      return all.filter((m) => m.deviceId === deviceId && m.event === event);
    },
  };
}

export type ZoneService = ReturnType<typeof zoneService>;

// Another device of the zone, speaking the channel directly: a browser or a
// second computer. Its clock is the server's.
export class PlainDevice {
  readonly socket: Socket;
  readonly received: ZoneMessage[] = [];
  state: DeviceState;

  constructor(
    origin: string,
    readonly zoneId: string,
    readonly deviceId: string,
    accessToken: string,
    type: DeviceType = DeviceType.BROWSER,
  ) {
    this.state = { version: Date.now(), deviceId, name: deviceId, isActive: false, type };
    this.socket = io(origin + ZONE_NAMESPACE, {
      transports: ['websocket'],
      forceNew: true,
      auth: { zoneId, deviceId, accessToken },
    });
    this.socket.onAny((_event: string, message: ZoneMessage) => {
      this.received.push(message);
      if (message.type === MessageType.ACTIVATE) this.state = { ...this.state, isActive: true };
      if (message.type === MessageType.DEACTIVATE) this.state = { ...this.state, isActive: false };
    });
  }

  base(type: string, recipient: string[] = [], stateUpdateId = Date.now()) {
    return {
      type,
      protocolVersion: ZONE_PROTOCOL_VERSION,
      zoneId: this.zoneId,
      deviceId: this.deviceId,
      recipient,
      stateUpdateId,
    };
  }

  send(message: { type: string; [field: string]: unknown }): Promise<ZoneAckResponse> {
    return new Promise((resolve, reject) => {
      this.socket
        .timeout(5000)
        .emit(message.type, message, (lost: Error | null, error: unknown, response: ZoneAckResponse) => {
          if (lost) reject(lost);
          else if (error) reject(new Error(`server refused ${message.type}: ${JSON.stringify(error)}`));
          else resolve(response);
        });
    });
  }

  async hello(): Promise<void> {
    await waitUntil(`${this.deviceId} connected`, () => this.socket.connected);
    await this.send({
      ...this.base(MessageType.HELLO),
      zoneState: initialZoneState(),
      deviceState: this.state,
      queueState: { version: 0, queue: [] },
      previousDeviceIds: [],
    });
  }

  async activateSelf(): Promise<void> {
    await this.send(this.base(MessageType.ACTIVATE, [this.deviceId]));
    await waitUntil(`${this.deviceId} active`, () => this.state.isActive);
  }

  last(type: string): ZoneMessage | undefined {
    return [...this.received].reverse().find((m) => m.type === type);
  }

  close(): void {
    this.socket.disconnect();
  }
}
