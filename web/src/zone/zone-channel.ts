// The zone's socket on the synchronisation channel: opening it with an auth
// payload read afresh at every (re)connection, acknowledged sends that always
// settle, plain emits, and the server time learned from acknowledgements.
import { io, type Socket } from 'socket.io-client';
import { ZONE_NAMESPACE, type ZoneAckError, type ZoneAckResponse, type ZoneConnectionAuth } from '../shared/records';
import { log } from '../native/log';

export const SOCKET_NOT_CONNECTED = 'Socket is not connected';
// A refused connection (for example an expired token) and a connection that
// the server ended (a restart of the service) are not retried by the socket
// library; the channel asks again after this long, by then with the token
// pair the page holds at that moment.
export const REFUSED_RETRY_MS = 5_000;
// The status the server gives a refusal of a missing, wrong or expired token.
const TOKEN_REFUSED = 401;

export interface ZoneChannelOptions {
  // The API host without "/api".
  baseUrl: string;
  // Called at every connection attempt, so a refreshed token is used.
  auth: () => ZoneConnectionAuth;
  // Renews the access token; called when the server refuses the token, once
  // until a connection is accepted again.
  renewAuth?: () => Promise<unknown>;
  ackTimeoutMs: number;
  localClock: () => number;
  onAck: () => void;
  onMessage: (event: string, message: unknown) => void;
}

export class ZoneChannel {
  socket: Socket | undefined;
  // Server clock minus local clock, from the last acknowledgement.
  serverTimeDelta = 0;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private renewedSinceAccepted = false;

  constructor(private readonly options: ZoneChannelOptions) {}

  open(): void {
    const socket = io(this.options.baseUrl + ZONE_NAMESPACE, {
      transports: ['websocket'],
      forceNew: true,
      auth: (cb: (data: object) => void) => cb(this.options.auth()),
    });
    socket.on('ack', () => this.options.onAck());
    socket.onAny((event: string, message: unknown) => {
      if (event !== 'ack') this.options.onMessage(event, message);
    });
    socket.on('connect', () => {
      this.renewedSinceAccepted = false;
    });
    socket.on('connect_error', (error: Error) => {
      if (socket.active) return; // the library keeps retrying by itself
      log.error('Zone connection refused:', error.message);
      if (refusedToken(error) && this.options.renewAuth && !this.renewedSinceAccepted) {
        this.renewAndRetry(socket, this.options.renewAuth);
      } else {
        this.scheduleRetry(socket);
      }
    });
    // The server ended the connection (it is shutting down, for a restart):
    // the library does not come back by itself.
    socket.on('disconnect', (reason: string) => {
      if (reason === 'io server disconnect') this.scheduleRetry(socket);
    });
    this.socket = socket;
  }

  // Emits with a request for acknowledgement. Settles in every case: the
  // server's answer, its error, a connection lost before the answer, or no
  // answer within `ackTimeoutMs`.
  send(type: string, message: object): Promise<void> {
    const socket = this.socket;
    if (!socket) return Promise.reject(new Error(SOCKET_NOT_CONNECTED));
    return new Promise((resolve, reject) => {
      socket
        .timeout(this.options.ackTimeoutMs)
        .emit(type, message, (lost: Error | null, error: ZoneAckError | null, response?: ZoneAckResponse) => {
          if (lost) {
            reject(new Error(ackFailure(type, lost, this.options.ackTimeoutMs)));
          } else if (error) {
            reject(new Error(`Server refused ${type}: ${error.message ?? JSON.stringify(error)}`));
          } else {
            if (response && typeof response.timestamp === 'number') {
              this.serverTimeDelta = response.timestamp - this.options.localClock();
            }
            resolve();
          }
        });
    });
  }

  // Hands the message to the socket without waiting; while the connection is
  // down it waits in the socket's buffer.
  emit(type: string, message: object): void {
    if (!this.socket) throw new Error(SOCKET_NOT_CONNECTED);
    this.socket.emit(type, message);
  }

  close(): void {
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    const socket = this.socket;
    this.socket = undefined;
    socket?.disconnect();
  }

  // The expired token is renewed and the connection asked again at once; a
  // renewal that fails leaves the usual retry.
  private renewAndRetry(socket: Socket, renew: () => Promise<unknown>): void {
    this.renewedSinceAccepted = true;
    renew().then(
      () => {
        if (this.socket === socket) socket.connect();
      },
      (error: unknown) => {
        log.error('Could not renew the access token of the zone connection:', errorText(error));
        this.scheduleRetry(socket);
      },
    );
  }

  private scheduleRetry(socket: Socket): void {
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      if (this.socket === socket) socket.connect();
    }, REFUSED_RETRY_MS);
  }
}

function ackFailure(type: string, lost: Error, timeoutMs: number): string {
  if (lost.message === 'operation has timed out') {
    return `No acknowledgement of ${type} within ${timeoutMs} ms`;
  }
  return `Connection lost before the acknowledgement of ${type}`;
}

function refusedToken(error: Error): boolean {
  const data = (error as Error & { data?: { status?: unknown } }).data;
  return data?.status === TOKEN_REFUSED;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
