// Test doubles for the zone player: a native side that records every call,
// in-memory state and a bus that delivers native events to the listeners.

import type { ChannelData, MultiChannelPlayerEvent, PlayerSong, PlayerState } from '../zone/player-deps';
import { PlayStatus } from '../zone/player-deps';
import type {
  NowPlayingMetadata,
  NowPlayingStatus,
  PlayerCommand,
  PlaylistData,
  SongData,
  Unlisten,
  ZonePlayerEnvironment,
  ZonePlayerNative,
} from '../zone/native-zone-player';

export interface NativeCall {
  cmd: string;
  args: unknown[];
}

type Answer = { value?: unknown; error?: unknown; pending?: Promise<unknown> };

// Records calls in order; `answer` sets what one command (optionally for one
// device) resolves to or rejects with.
export class FakeNative implements ZonePlayerNative {
  calls: NativeCall[] = [];
  // Devices whose zone player the native side does not hold (none set up
  // in this process, or cleared): every command for one is refused.
  missing = new Set<string>();
  private answers = new Map<string, Answer>();

  answer(cmd: string, answer: Answer, deviceId?: string): void {
    this.answers.set(deviceId ? `${cmd}@${deviceId}` : cmd, answer);
  }

  named(cmd: string): unknown[][] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  private call<T>(cmd: string, args: unknown[], deviceId?: string, fallback?: T): Promise<T> {
    this.calls.push({ cmd, args });
    if (deviceId && this.missing.has(deviceId)) {
      return Promise.reject(`Zone Player not found for Device Id: ${deviceId}`);
    }
    const answer = (deviceId && this.answers.get(`${cmd}@${deviceId}`)) || this.answers.get(cmd);
    if (answer?.pending) {
      return answer.pending as Promise<T>;
    }
    if (answer && 'error' in answer) {
      return Promise.reject(answer.error);
    }
    return Promise.resolve((answer && 'value' in answer ? answer.value : fallback) as T);
  }

  load(
    zoneId: string,
    deviceId: string,
    songId: string,
    url: string | undefined,
    duration: number | undefined,
    positionMs: number,
    autoplay: boolean,
  ) {
    return this.call('load', [zoneId, deviceId, songId, url, duration, positionMs, autoplay], deviceId);
  }
  play(zoneId: string, deviceId: string) {
    return this.call('play', [zoneId, deviceId], deviceId);
  }
  pause(zoneId: string, deviceId: string) {
    return this.call<number>('pause', [zoneId, deviceId], deviceId, 0);
  }
  stop(zoneId: string, deviceId: string) {
    return this.call('stop', [zoneId, deviceId], deviceId);
  }
  seek(zoneId: string, deviceId: string, positionMs: number) {
    return this.call('seek', [zoneId, deviceId, positionMs], deviceId);
  }
  setZoneVolume(zoneId: string, deviceId: string, volume: number) {
    return this.call('set_volume', [zoneId, deviceId, volume], deviceId);
  }
  getVolume(zoneId: string, deviceId: string) {
    return this.call<number>('get_volume', [zoneId, deviceId], deviceId, 1);
  }
  downloadSongs(songs: SongData[], playlist: PlaylistData) {
    return this.call('download_songs', [songs, playlist]);
  }
  deleteSongs(songs: { id: string }[], playlist: PlaylistData, isPartialDeletion: boolean) {
    return this.call('delete_songs', [songs, playlist, isPartialDeletion]);
  }
  setNowPlayingMetadata(metadata: NowPlayingMetadata) {
    return this.call('set_now_playing_metadata', [metadata]);
  }
  setNowPlayingVolume(volume: number) {
    return this.call('set_now_playing_volume', [volume]);
  }
  setNowPlayingPlaybackStatus(status: NowPlayingStatus) {
    return this.call('set_now_playing_playback_status', [status]);
  }
}

export function initialPlayerState(now: number): PlayerState {
  return {
    positionMs: 0,
    positionMeasuredAt: now,
    status: PlayStatus.STOPPED,
    volume: 1,
    durationInSeconds: 0,
  };
}

type Handler = (event: { payload: unknown }) => void;

export class FakeEnvironment implements ZonePlayerEnvironment {
  native = new FakeNative();
  handlers = new Map<string, Handler[]>();
  failListen = new Set<string>();
  unlistened: string[] = [];
  states = new Map<string, PlayerState>();
  active = true;
  advanced = false;
  online = true;
  playlists: Record<string, unknown> = {};
  queueImage: string | undefined;
  merged: { zoneId: string; deviceId: string; channelData: ChannelData[] }[] = [];
  clock = 1_000_000;
  // What the native provider would set up again for the zone, and the
  // player each speaker is connected back to.
  recreatable: string[] = [];
  recreated: string[] = [];
  connectTo: { connectNewSpeaker(deviceId: string): Promise<void> } | undefined;
  failures: PlayerCommand[] = [];

  async listen(event: string, handler: (event: { payload: never }) => void): Promise<Unlisten> {
    if (this.failListen.has(event)) {
      throw `cannot listen to ${event}`;
    }
    const list = this.handlers.get(event) ?? [];
    list.push(handler as Handler);
    this.handlers.set(event, list);
    return async () => {
      this.unlistened.push(event);
      this.handlers.set(
        event,
        (this.handlers.get(event) ?? []).filter((h) => h !== handler),
      );
    };
  }

  // Delivers a native event as the shell would.
  deliver(name: string, event: Partial<MultiChannelPlayerEvent> & { playerId: string; deviceId: string }): void {
    const full: MultiChannelPlayerEvent = {
      channelData: null,
      songId: '',
      playRequestId: 0,
      eventType: name
        .toLowerCase()
        .replace(/(^|_)([a-z])/g, (_m, _s, c: string) => c.toUpperCase()) as MultiChannelPlayerEvent['eventType'],
      positionMs: 0,
      positionMeasuredAt: 0,
      playStatus: null,
      songDuration: null,
      ...event,
    };
    for (const handler of this.handlers.get(name) ?? []) {
      handler({ payload: { zone_id: full.playerId, device_id: full.deviceId, event: full } });
    }
  }

  getPlayerState(zoneId: string): PlayerState {
    let state = this.states.get(zoneId);
    if (!state) {
      state = initialPlayerState(this.clock);
      this.states.set(zoneId, state);
    }
    return state;
  }
  setPlayerState(zoneId: string, partial: Partial<PlayerState>): void {
    this.states.set(zoneId, { ...this.getPlayerState(zoneId), ...partial });
  }
  isActive(): boolean {
    return this.active;
  }
  isAdvancedMode(): boolean {
    return this.advanced;
  }
  isOnline(): boolean {
    return this.online;
  }
  downloadedPlaylists(): Record<string, unknown> {
    return this.playlists;
  }
  queuePlaylistImage(): string | undefined {
    return this.queueImage;
  }
  mergeChannelVolumes(zoneId: string, deviceId: string, channelData: ChannelData[]): void {
    this.merged.push({ zoneId, deviceId, channelData });
  }
  async recreateNativePlayers(zoneId: string): Promise<void> {
    this.recreated.push(zoneId);
    for (const deviceId of this.recreatable) {
      this.native.missing.delete(deviceId);
      await this.connectTo?.connectNewSpeaker(deviceId);
    }
  }
  reportFailure(command: PlayerCommand): void {
    this.failures.push(command);
  }
  now(): number {
    return this.clock;
  }
}

export function song(id: string, extra: Partial<PlayerSong> = {}): PlayerSong {
  return {
    id,
    name: `Song ${id}`,
    durationInSeconds: 200,
    audio: { filePath: `https://media.test/${id}.mp3?Signature=x` },
    image: { filePath: `https://images.test/${id}.jpg` },
    songArtists: [{ artist: { id: `artist-${id}`, name: `Artist ${id}` } }],
    createdAt: '2026-01-01T00:00:00.000Z',
    ...extra,
  };
}

// A song cache whose answers the test controls.
export class FakeSongCache {
  songs = new Map<string, PlayerSong>();
  requests: string[] = [];
  hold = new Map<string, Promise<PlayerSong | undefined>>();

  getSongById(id: string): Promise<PlayerSong | undefined> {
    this.requests.push(id);
    return this.hold.get(id) ?? Promise.resolve(this.songs.get(id));
  }
}
