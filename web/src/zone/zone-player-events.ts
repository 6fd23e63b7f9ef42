// What the active device does with its player's events: the zone's status and
// position follow them, songs that fail to load are stepped past (with the
// zone's backup song), and listening is reported on the channel and as song
// actions.
import { positionSeconds, songActionKey, type SongActionWord } from '../api/actions';
import {
  MessageType,
  PlayStatus,
  SongAction,
  SongEndType,
  type QueueItem,
  type SongProgress,
  type ZoneContext,
  type ZoneMessage,
  type ZoneMessageBase,
  type ZoneState,
} from '../shared/records';
import { PlayerEventType, type ZonePlayerEvent, type ZoneSongService } from './zone-client-ports';
import { pickMilestone } from './zone-rules';
import { log } from '../native/log';

export const LOAD_FAILURE_STEP_MS = 50;
export const MAX_CONSECUTIVE_LOAD_FAILURES = 10;

const ACTION_WORDS: Record<SongAction, SongActionWord> = {
  [SongAction.PLAY]: 'play',
  [SongAction.PAUSE]: 'pause',
  [SongAction.NEXT]: 'next',
  [SongAction.REPEAT]: 'repeat',
  [SongAction.PREVIOUS]: 'previous',
  [SongAction.SEEK]: 'seek',
};

// What the handler needs of the client it serves.
export interface PlayerEventHost {
  readonly zoneId: string;
  readonly isActive: boolean;
  readonly isOnline: boolean;
  readonly clientNamespace: string;
  readonly serverTimeDelta: number;
  readonly options: { userId: string };
  readonly songService: ZoneSongService;
  playRequestId: number;
  zoneState: ZoneState;
  queueState: { queue: QueueItem[] };
  now(): number;
  commitZoneState(change?: Partial<ZoneState>): void;
  notify(): void;
  emit(message: ZoneMessage): void;
  baseMessage<T extends ZoneMessageBase['type']>(type: T, recipient?: string[]): ZoneMessageBase<T>;
  handleStop(): Promise<void>;
  handleNext(): Promise<void>;
  pause(): Promise<void>;
  addItem(at: number, item: QueueItem): Promise<void>;
  backupItem(songId: string): QueueItem;
}

// The key of one kind of action within one play request of one client: a
// repeated post of the same kind counts once.
export function idempotencyKey(clientNamespace: string, playRequestId: number, action: SongAction): string {
  return songActionKey(clientNamespace, playRequestId, ACTION_WORDS[action]);
}

// Posted only online and never awaited; a failure is only logged.
export function postSongAction(host: PlayerEventHost, action: SongAction, songId: string, positionMs: number): void {
  if (!host.isOnline) return;
  const request = {
    songId,
    userId: host.options.userId,
    action,
    idempotencyKey: idempotencyKey(host.clientNamespace, host.playRequestId, action),
    ...(action === SongAction.REPEAT ? {} : { timestampInSeconds: positionSeconds(positionMs) }),
  };
  Promise.resolve()
    .then(() => host.songService.createAction(request))
    .catch((error: unknown) =>
      log.error(
        `Could not create ${ACTION_WORDS[action].toUpperCase()} song action for song id ${songId}: ${
          error instanceof Error ? error.message : String(error)
        }`,
      ),
    );
}

function playlistIdOf(context: ZoneContext | undefined): string {
  return context?.id ?? '';
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class PlayerEventHandler {
  currentLoadFailures = 0;
  sentProgressEvents = new Set<SongProgress>();
  sentSongStartedEvent = '';
  eventsSent = new Set<string>();

  constructor(private readonly host: PlayerEventHost) {}

  // Every song load starts a fresh memory.
  resetEventMemory(): void {
    this.sentProgressEvents = new Set();
    this.sentSongStartedEvent = '';
    this.eventsSent = new Set();
  }

  async onPlayerEvent(event: ZonePlayerEvent): Promise<void> {
    try {
      await this.process(event);
    } catch (error) {
      log.error('Error processing player event');
      log.error(`Error processing player event: ${JSON.stringify(event)}`, error);
    }
  }

  private async process(event: ZonePlayerEvent): Promise<void> {
    const host = this.host;
    if (event.zoneId !== undefined && event.zoneId !== host.zoneId) {
      log.debug(`Ignoring player event for different zone: ${event.zoneId}`);
      return;
    }
    if (event.type === PlayerEventType.PLAY_REQUEST_ID_CHANGED) {
      host.playRequestId = event.playRequestId ?? 0;
      return;
    }
    if ((event.playRequestId ?? 0) !== host.playRequestId) {
      log.debug(`Ignoring player event for old playRequestId: ${event.playRequestId}`);
      return;
    }
    if (!host.isActive) {
      log.debug('Ignoring player event for inactive device');
      return;
    }
    switch (event.type) {
      case PlayerEventType.STOPPED:
        await host.handleStop();
        host.notify();
        break;
      case PlayerEventType.PAUSED:
        host.commitZoneState({ ...this.measured(event), playStatus: PlayStatus.PAUSED });
        host.notify();
        postSongAction(host, SongAction.PAUSE, event.songId ?? '', this.position(event));
        break;
      case PlayerEventType.LOADING:
        host.commitZoneState({
          positionMs: this.position(event),
          positionMeasuredAt: host.now(),
          playStatus: PlayStatus.LOADING,
        });
        host.notify();
        break;
      case PlayerEventType.LOAD_FAILED:
        await this.handleLoadFailedEvent(event);
        break;
      case PlayerEventType.SEEKED:
        host.commitZoneState(this.measured(event));
        postSongAction(host, SongAction.SEEK, event.songId ?? '', this.position(event));
        host.notify();
        break;
      case PlayerEventType.PLAYING:
        this.currentLoadFailures = 0;
        try {
          this.emitSongStarted(event);
        } catch (error) {
          log.error('Error emitting song started event:', error);
        }
        host.commitZoneState({ ...this.measured(event), playStatus: PlayStatus.PLAYING });
        host.notify();
        postSongAction(host, SongAction.PLAY, event.songId ?? '', this.position(event));
        break;
      case PlayerEventType.SONG_ENDED:
        try {
          this.emitSongEnded(event);
        } catch (error) {
          log.error('Error emitting song ended event:', error);
        }
        await host.handleNext();
        host.notify();
        break;
      case PlayerEventType.TIME_UPDATE:
        this.emitListenerProgress(event);
        break;
      default:
        log.debug('Unknown player event type received for event:', event);
    }
  }

  private position(event: ZonePlayerEvent): number {
    return Math.round(event.positionMs ?? 0);
  }

  // The event's position, measured at the player's local time turned into
  // server time.
  private measured(event: ZonePlayerEvent): Pick<ZoneState, 'positionMs' | 'positionMeasuredAt'> {
    const positionMeasuredAt =
      event.positionMeasuredAt !== undefined ? event.positionMeasuredAt + this.host.serverTimeDelta : this.host.now();
    return { positionMs: this.position(event), positionMeasuredAt };
  }

  async handleLoadFailedEvent(event: ZonePlayerEvent): Promise<void> {
    const host = this.host;
    const failedItem = host.queueState.queue[host.zoneState.playingQueueIndex];
    await sleep(LOAD_FAILURE_STEP_MS * this.currentLoadFailures);
    if (this.currentLoadFailures >= MAX_CONSECUTIVE_LOAD_FAILURES) {
      await host.pause();
      log.error(`Cancelled loading as ${MAX_CONSECUTIVE_LOAD_FAILURES} consecutive load failures occurred`);
      log.error(`Consecutive load failures: ${JSON.stringify(event)}`);
      this.currentLoadFailures = 0;
      return;
    }
    this.currentLoadFailures += 1;
    if (event.backupSong && failedItem?.id !== event.backupSong) {
      await host.addItem(host.zoneState.playingQueueIndex + 1, host.backupItem(event.backupSong));
    }
    await host.handleNext();
    host.notify();
  }

  emitSongStarted(event: ZonePlayerEvent): void {
    const songId = event.songId ?? '';
    if (!this.host.isActive || songId === this.sentSongStartedEvent) return;
    this.host.emit({
      ...this.host.baseMessage(MessageType.SONG_STARTED),
      songStart: {
        playlistId: playlistIdOf(this.host.zoneState.context),
        songId,
        playRequestId: this.host.playRequestId,
      },
    });
    this.sentSongStartedEvent = songId;
  }

  emitSongEnded(event: ZonePlayerEvent): void {
    if (!this.host.isActive || this.eventsSent.has(MessageType.SONG_ENDED)) return;
    this.eventsSent.add(MessageType.SONG_ENDED);
    this.host.emit({
      ...this.host.baseMessage(MessageType.SONG_ENDED),
      songEnd: {
        playlistId: playlistIdOf(this.host.zoneState.context),
        songId: event.songId ?? '',
        playRequestId: this.host.playRequestId,
        listenedDuration: event.duration ?? 0,
        songEndType: SongEndType.END,
      },
    });
  }

  emitListenerProgress(event: ZonePlayerEvent): void {
    if (!this.host.isActive) return;
    const milestone = pickMilestone(event.positionMs ?? 0, event.duration ?? 0, this.sentProgressEvents);
    if (!milestone) return;
    this.host.emit({
      ...this.host.baseMessage(MessageType.SONG_PROGRESS),
      songProgress: {
        event: milestone,
        playlistId: playlistIdOf(this.host.zoneState.context),
        songId: event.songId ?? '',
        playRequestId: this.host.playRequestId,
      },
    });
    this.sentProgressEvents.add(milestone);
  }
}
