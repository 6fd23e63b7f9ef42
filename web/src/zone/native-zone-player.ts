// One zone's player on the page: fans every playback command out to the
// zone's speakers (one native zone player each), follows the main speaker's
// native events, keeps the zone's playback state, keeps one backup song of
// the zone downloaded and feeds the system's now-playing display. When this
// program is not the zone's active device it only keeps the state.

import {
  type ChannelData,
  type PlayerSong,
  type PlayerState,
  type PlaylistWithSongs,
  type NativePlayerEvent,
  PlayStatus,
  PlayerEventType,
  ZonePlayerEventName,
} from './player-deps';
import { imageAddress } from '../native/image-cache';
import type { NowPlayingMetadata, NowPlayingStatus, PlaylistData, SongData } from '../native/types';
import { log } from '../native/log';

export const BACKUP_PLAYLIST_ID = 'backup';
export const FETCH_SONG_TIMEOUT_MS = 3_000;
export const MAX_RECREATIONS = 2;
const PRODUCT_NAME = 'Velmora';

// What the player emits to its listeners (the zone sync client).
export interface PlayerEvent {
  type: PlayerEventType;
  playRequestId?: number;
  zoneId?: string;
  songId?: string;
  positionMs?: number;
  positionMeasuredAt?: number;
  duration?: number;
  failReason?: 'UNKNOWN';
  backupSong?: string;
}

export interface PlayerEventListener {
  onPlayerEvent(event: PlayerEvent): unknown;
}

interface EmitterEntry {
  onEvent(event: PlayerEvent): unknown;
}

// Ordered listeners; one that throws (or rejects) is logged and the others
// still hear the event.
export class PlayerEventEmitter {
  private readonly listeners: EmitterEntry[] = [];

  addListener(listener: EmitterEntry): void {
    if (!this.listeners.includes(listener)) {
      this.listeners.push(listener);
    }
  }

  removeListener(listener: EmitterEntry): void {
    const index = this.listeners.indexOf(listener);
    if (index >= 0) {
      this.listeners.splice(index, 1);
    }
  }

  emit(event: PlayerEvent): void {
    for (const listener of [...this.listeners]) {
      try {
        const result = listener.onEvent(event);
        if (result instanceof Promise) {
          result.catch((error: unknown) => log.error('Player event listener failed', error));
        }
      } catch (error) {
        log.error('Player event listener failed', error);
      }
    }
  }
}

export interface SongCache {
  getSongById(songId: string): Promise<PlayerSong | undefined | null>;
}

export type { NowPlayingMetadata, NowPlayingStatus, PlaylistData, SongData } from '../native/types';

// The native calls the player makes (the native service's methods).
export interface ZonePlayerNative {
  load(
    zoneId: string,
    deviceId: string,
    songId: string,
    songSignedUrl: string | undefined,
    songDuration: number | undefined,
    positionMs: number,
    autoplay: boolean,
  ): Promise<unknown>;
  play(zoneId: string, deviceId: string): Promise<unknown>;
  pause(zoneId: string, deviceId: string): Promise<number>;
  stop(zoneId: string, deviceId: string): Promise<unknown>;
  seek(zoneId: string, deviceId: string, positionMs: number): Promise<unknown>;
  setZoneVolume(zoneId: string, deviceId: string, volume: number): Promise<unknown>;
  getVolume(zoneId: string, deviceId: string): Promise<number>;
  downloadSongs(songs: SongData[], playlist: PlaylistData): Promise<unknown>;
  deleteSongs(songs: { id: string }[], playlist: PlaylistData, isPartialDeletion: boolean): Promise<unknown>;
  setNowPlayingMetadata(metadata: NowPlayingMetadata): Promise<unknown>;
  setNowPlayingVolume(volume: number): Promise<unknown>;
  setNowPlayingPlaybackStatus(status: NowPlayingStatus): Promise<unknown>;
}

export type Unlisten = () => Promise<void>;

// The user's commands that reach the native players; a failure of one is
// shown to the user by its kind.
export type PlayerCommand = 'play' | 'pause' | 'seek' | 'volume' | 'load';

// The native side's answer to a command for a zone player it does not hold
// (cleared by a mode change, or never set up in this process).
export function isMissingNativePlayer(error: unknown): boolean {
  return /Zone Player not found/i.test(errorText(error));
}

// Everything the player reads or changes outside itself.
export interface ZonePlayerEnvironment {
  native: ZonePlayerNative;
  listen(event: string, handler: (event: { payload: NativePlayerEvent }) => void): Promise<Unlisten>;
  getPlayerState(zoneId: string): PlayerState;
  setPlayerState(zoneId: string, partial: Partial<PlayerState>): void;
  // This program is the zone's active device.
  isActive(zoneId: string): boolean;
  isAdvancedMode(): boolean;
  isOnline(): boolean;
  // The "playlists" of the offline catalogue as the page mirrors it.
  downloadedPlaylists(): Record<string, unknown>;
  // The cover of the playlist in the zone's queue data, if any.
  queuePlaylistImage(zoneId: string): string | undefined;
  // Merges a speaker's channel volumes reported for this zone.
  mergeChannelVolumes(zoneId: string, deviceId: string, channelData: ChannelData[]): void;
  // Sets the zone's native players up again on the speakers and channels the
  // page holds for it; each one set up is connected back to this player.
  recreateNativePlayers(zoneId: string): Promise<void>;
  // Tells the user that a command could not be carried out here.
  reportFailure(command: PlayerCommand): void;
  now(): number;
}

export interface NativeZonePlayerProps {
  zoneId: string;
  eventEmitter: PlayerEventEmitter;
  songCache: SongCache;
}

export interface BackupSong {
  songId: string;
  song: PlayerSong;
}

export interface Mixer {
  setVolume(volume: number): Promise<void>;
  getVolume(): Promise<number>;
}

const EVENT_NAMES = Object.values(ZonePlayerEventName);

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The first song record with this id in the downloaded playlists, in key order.
export function findDownloadedSong(playlists: Record<string, unknown>, songId: string): PlayerSong | undefined {
  for (const entry of Object.values(playlists)) {
    if (typeof entry !== 'object' || entry === null) {
      continue;
    }
    const songPlaylists = (entry as PlaylistWithSongs).song_playlists;
    if (!Array.isArray(songPlaylists)) {
      continue;
    }
    const match = songPlaylists.find((item) => item?.song?.id === songId);
    if (match?.song) {
      return match.song;
    }
  }
  return undefined;
}

// What this device's native players should be doing for the zone: what a
// speaker connected later (or set up again) is given.
interface WantedPlayback {
  songId: string;
  positionMs: number;
  autoplay: boolean;
}

export class NativeZonePlayer {
  readonly props: NativeZonePlayerProps;
  readonly zoneId: string;
  speakerIds: string[] = [];
  mainSpeaker: string | undefined;
  readonly eventEmitter: PlayerEventEmitter;
  readonly listenerMap = new Map<PlayerEventListener, EmitterEntry>();
  readonly eventSubscriptions = new Map<string, Unlisten>();
  isListenersInitialized = false;
  backupSong: BackupSong | undefined;
  readonly mixer: Mixer;

  private readonly env: ZonePlayerEnvironment;
  // Backup-song changes run one after another, so two close together cannot
  // both pass the same-song check.
  private backupSongTail: Promise<unknown> = Promise.resolve();
  private wanted: WantedPlayback | undefined;
  private recreating: Promise<void> | undefined;
  // Re-creations since the main speaker last reported: a native side that
  // keeps losing the player is not asked again and again.
  private recreations = 0;

  constructor(props: NativeZonePlayerProps, env: ZonePlayerEnvironment) {
    this.props = props;
    this.zoneId = props.zoneId;
    this.eventEmitter = props.eventEmitter;
    this.env = env;
    this.mixer = {
      setVolume: (volume) => this.setVolume(volume),
      getVolume: () => this.getVolume(),
    };
  }

  isActive(): boolean {
    return this.env.isActive(this.zoneId);
  }

  async init(): Promise<void> {
    await this.setupListeners();
  }

  getState(): PlayerState {
    return this.env.getPlayerState(this.zoneId);
  }

  setState(partial: Partial<PlayerState>): void {
    this.env.setPlayerState(this.zoneId, partial);
  }

  getCurrentPositionMs(): number {
    const state = this.getState();
    if (state.status === PlayStatus.PLAYING && state.positionMeasuredAt) {
      return state.positionMs + (this.env.now() - state.positionMeasuredAt);
    }
    return state.positionMs;
  }

  // ---- listeners --------------------------------------------------------

  addEventListener(listener: PlayerEventListener): void {
    if (this.listenerMap.has(listener)) {
      return;
    }
    const entry: EmitterEntry = { onEvent: listener.onPlayerEvent.bind(listener) };
    this.listenerMap.set(listener, entry);
    this.eventEmitter.addListener(entry);
  }

  removeEventListener(listener: PlayerEventListener): void {
    const entry = this.listenerMap.get(listener);
    if (entry) {
      this.eventEmitter.removeListener(entry);
      this.listenerMap.delete(listener);
    }
  }

  async setupListeners(): Promise<void> {
    if (this.isListenersInitialized) {
      return;
    }
    this.isListenersInitialized = true;
    for (const name of EVENT_NAMES) {
      try {
        const stop = await this.env.listen(name, (event) => this.onNativeEvent(name, event.payload));
        this.eventSubscriptions.set(name, stop);
      } catch (error) {
        log.error(`Failed to subscribe to event: ${name}`, error);
      }
    }
  }

  async clearListeners(): Promise<void> {
    for (const [name, stop] of [...this.eventSubscriptions]) {
      try {
        await stop();
      } catch (error) {
        log.error(`Failed to unsubscribe from event: ${name}`, error);
      }
      this.eventSubscriptions.delete(name);
    }
    this.isListenersInitialized = false;
  }

  // ---- commands ---------------------------------------------------------
  //
  // While this device is the zone's active one, the shown status is the
  // native players' (their events set it). A command that finds no native
  // player has them set up again, and the wanted playback is applied to each
  // one as it connects; when none can be set up the user is told.

  async play(): Promise<void> {
    if (!this.isActive()) {
      this.setState({ status: PlayStatus.PLAYING });
      return;
    }
    if (this.wanted) {
      this.wanted.autoplay = true;
    }
    if (this.speakerIds.length === 0) {
      await this.recreate('play');
      return;
    }
    for (const deviceId of this.speakerIds) {
      this.env.native.play(this.zoneId, deviceId).catch((error: unknown) => this.failed('play', deviceId, error));
    }
  }

  async pause(): Promise<number> {
    if (!this.isActive()) {
      this.setState({ status: PlayStatus.PAUSED });
      return this.getState().positionMs;
    }
    if (this.wanted) {
      this.wanted.autoplay = false;
    }
    const main = this.mainSpeaker;
    if (main === undefined) {
      return this.showSilent();
    }
    const answer = this.env.native.pause(this.zoneId, main).catch((error: unknown) => {
      // Without its native player the zone is silent: paused is the truth.
      if (!isMissingNativePlayer(error)) {
        this.env.reportFailure('pause');
        throw error;
      }
      this.failed('pause', main, error);
      return this.showSilent();
    });
    for (const deviceId of this.speakerIds) {
      if (deviceId !== main) {
        this.env.native.pause(this.zoneId, deviceId).catch((error: unknown) => this.failed('pause', deviceId, error));
      }
    }
    return answer;
  }

  async stop(): Promise<void> {
    this.wanted = undefined;
    if (!this.isActive()) {
      this.setState({
        songId: undefined,
        positionMs: 0,
        positionMeasuredAt: this.env.now(),
        status: PlayStatus.STOPPED,
      });
      return;
    }
    for (const deviceId of this.speakerIds) {
      this.env.native
        .stop(this.zoneId, deviceId)
        .catch((error: unknown) => log.error(`Failed to issue stop command for ${deviceId}`, error));
    }
  }

  async seek(positionMs: number): Promise<void> {
    if (!this.isActive()) {
      this.setState({ positionMs });
      return;
    }
    if (this.wanted) {
      this.wanted.positionMs = positionMs;
    }
    for (const deviceId of this.speakerIds) {
      this.env.native
        .seek(this.zoneId, deviceId, positionMs)
        .catch((error: unknown) => this.failed('seek', deviceId, error));
    }
  }

  private async setVolume(volume: number): Promise<void> {
    this.setState({ volume });
    if (!this.isActive()) {
      return;
    }
    // The native program runs commands side by side: the zone's volume is
    // shared only once every speaker has taken the new one.
    await Promise.all(this.speakerIds.map((deviceId) => this.sendZoneVolume(deviceId, volume)));
    await this.setNowPlayingVolume();
  }

  // The zone's volume is the page's record of it: a native player without a
  // song (or one not set up yet) answers a default that is not the zone's.
  private async getVolume(): Promise<number> {
    return this.getState().volume ?? 1;
  }

  private async sendZoneVolume(deviceId: string, volume: number | undefined): Promise<void> {
    if (volume === undefined) {
      return;
    }
    try {
      await this.env.native.setZoneVolume(this.zoneId, deviceId, volume);
    } catch (error) {
      this.failed('volume', deviceId, error);
    }
  }

  // Shows the zone paused where it stands: no native player plays it here.
  private showSilent(): number {
    const positionMs = this.getCurrentPositionMs();
    if (this.wanted) {
      this.wanted.positionMs = positionMs;
    }
    const status = this.getState().status;
    if (status === PlayStatus.PLAYING || status === PlayStatus.LOADING) {
      this.setState({ status: PlayStatus.PAUSED, positionMs, positionMeasuredAt: this.env.now() });
    }
    return positionMs;
  }

  // A native command failed: a missing native player is set up again (the
  // wanted playback then reaches it); anything else is shown to the user.
  private failed(command: PlayerCommand, deviceId: string, error: unknown): void {
    log.error(`Failed to issue ${command} command for ${deviceId}: ${errorText(error)}`);
    if (!isMissingNativePlayer(error)) {
      this.env.reportFailure(command);
      return;
    }
    this.removeSpeaker(deviceId);
    if (this.speakerIds.length === 0) {
      this.showSilent();
    }
    void this.recreate(command);
  }

  // One re-creation at a time; the user hears of it when no native player
  // could be set up for a command that wanted sound.
  private recreate(command: PlayerCommand): Promise<void> {
    if (!this.recreating && this.recreations >= MAX_RECREATIONS) {
      this.env.reportFailure(command);
      return Promise.resolve();
    }
    if (!this.recreating) {
      this.recreations += 1;
      this.recreating = this.env
        .recreateNativePlayers(this.zoneId)
        .catch((error: unknown) => log.error(`Could not set up the native players of ${this.zoneId}`, error))
        .finally(() => {
          this.recreating = undefined;
        });
    }
    return this.recreating.then(() => {
      if (this.speakerIds.length === 0 && command !== 'pause') {
        this.env.reportFailure(command);
      }
    });
  }

  async load(songId: string, positionMs: number, autoplay: boolean, speakers?: string[]): Promise<void> {
    let song: PlayerSong | undefined;
    if (this.backupSong && this.backupSong.songId === songId) {
      song = this.backupSong.song;
    } else {
      try {
        song = await this.fetchSong(songId);
      } catch (error) {
        log.error('Error fetching song', error);
      }
    }
    if (!this.isActive()) {
      this.setState({
        positionMs,
        songId,
        song,
        status: PlayStatus.LOADING,
        durationInSeconds: song?.durationInSeconds ?? 0,
      });
      await this.seek(positionMs);
      await (autoplay ? this.play() : this.pause());
      return;
    }
    this.wanted = { songId, positionMs, autoplay };
    this.setState({ song, durationInSeconds: song?.durationInSeconds ?? 0, songId, positionMs });
    if (this.speakerIds.length === 0) {
      // Nothing plays it yet: shown paused until a native player reports.
      this.setState({ status: PlayStatus.PAUSED, positionMeasuredAt: this.env.now() });
      return;
    }
    const targets = speakers ? this.speakerIds.filter((id) => speakers.includes(id)) : this.speakerIds;
    for (const deviceId of targets) {
      this.env.native
        .load(this.zoneId, deviceId, songId, song?.audio?.filePath, song?.durationInSeconds, positionMs, autoplay)
        .catch((error: unknown) => {
          if (isMissingNativePlayer(error)) {
            this.failed('load', deviceId, error);
            return;
          }
          log.error('Failed to issue load command', error);
          this.eventEmitter.emit({
            type: PlayerEventType.LOAD_FAILED,
            playRequestId: this.getState().playRequestId ?? 0,
            failReason: 'UNKNOWN',
            backupSong: this.backupSong?.songId,
            zoneId: this.zoneId,
          });
        });
      void this.sendZoneVolume(deviceId, this.getState().volume);
    }
  }

  async fetchSong(songId: string): Promise<PlayerSong> {
    if (this.backupSong && this.backupSong.songId === songId) {
      return this.backupSong.song;
    }
    let song: PlayerSong | undefined | null;
    if (this.env.isOnline()) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timeout = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error('Timeout fetching song')), FETCH_SONG_TIMEOUT_MS);
      });
      try {
        song = await Promise.race([this.props.songCache.getSongById(songId), timeout]);
      } finally {
        clearTimeout(timer);
      }
    } else {
      song = findDownloadedSong(this.env.downloadedPlaylists(), songId);
    }
    if (!song) {
      throw new Error('Unknown error fetching song');
    }
    return song;
  }

  // ---- speakers ---------------------------------------------------------

  // A speaker whose native player has just been set up: it is given what
  // the zone should be doing here (restored or received before it existed).
  async connectNewSpeaker(deviceId: string): Promise<void> {
    if (this.speakerIds.includes(deviceId)) {
      return;
    }
    if (this.speakerIds.length === 0) {
      this.mainSpeaker = deviceId;
    }
    this.speakerIds.push(deviceId);
    const wanted = this.wanted;
    if (wanted && this.isActive()) {
      // A second speaker joins the first where it plays now.
      const others = this.speakerIds.length > 1 && this.getState().status === PlayStatus.PLAYING;
      const positionMs = others ? this.getCurrentPositionMs() : wanted.positionMs;
      await this.load(wanted.songId, positionMs, wanted.autoplay, [deviceId]);
    }
  }

  removeSpeaker(deviceId: string): void {
    this.speakerIds = this.speakerIds.filter((id) => id !== deviceId);
    if (this.mainSpeaker === deviceId) {
      this.mainSpeaker = this.speakerIds[0];
    }
  }

  // The native players are gone (cleared by the mode rule or a sign-out):
  // nothing plays the zone here until a speaker connects again.
  clearSpeakers(): void {
    if (this.isActive()) {
      this.showSilent();
    }
    this.speakerIds = [];
    this.mainSpeaker = undefined;
  }

  // ---- backup song ------------------------------------------------------

  getBackupSongId(): string | undefined {
    return this.backupSong?.songId;
  }

  setBackupSong(songId: string): Promise<void> {
    const next = this.backupSongTail.then(() => this.replaceBackupSong(songId));
    this.backupSongTail = next.catch(() => undefined);
    return next;
  }

  private async replaceBackupSong(songId: string): Promise<void> {
    if (this.backupSong && this.backupSong.songId === songId) {
      return;
    }
    if (this.backupSong) {
      const old = this.backupSong.songId;
      this.backupSong = undefined;
      try {
        await this.env.native.deleteSongs([{ id: old }], { id: BACKUP_PLAYLIST_ID }, false);
      } catch (error) {
        log.error('Failed to delete the old backup song', error);
      }
    }
    let song: PlayerSong | undefined | null;
    if (this.env.isOnline()) {
      song = await this.props.songCache.getSongById(songId);
    } else {
      song = findDownloadedSong(this.env.downloadedPlaylists(), songId);
    }
    if (!song) {
      throw new Error('Backup Song could not be fetched');
    }
    try {
      await this.env.native.downloadSongs(
        [{ id: songId, signedUrl: song.audio?.filePath, duration: song.durationInSeconds }],
        { id: BACKUP_PLAYLIST_ID },
      );
    } catch (error) {
      log.error('Failed to download the backup song', error);
    }
    this.backupSong = { songId, song };
  }

  // ---- now playing ------------------------------------------------------

  private nowPlayingAllowed(): boolean {
    return !this.env.isAdvancedMode() && this.isActive();
  }

  async setMediaMetadata(): Promise<void> {
    if (!this.nowPlayingAllowed()) {
      return;
    }
    const song = this.getState().song;
    const metadata: NowPlayingMetadata = {};
    if (song) {
      metadata.title = song.name;
      metadata.artist = song.songArtists?.[0]?.artist?.name;
      metadata.album = PRODUCT_NAME;
      // The native artwork cache fetches the cover by its address: a path
      // relative to the image host would never be found.
      metadata.artwork =
        imageAddress(this.env.queuePlaylistImage(this.zoneId) ?? song.image?.filePath, 'cache') || undefined;
      metadata.duration = song.durationInSeconds === undefined ? undefined : song.durationInSeconds * 1000;
    }
    try {
      await this.env.native.setNowPlayingMetadata(metadata);
    } catch (error) {
      log.error('Failed to set media metadata', error);
    }
  }

  async setNowPlayingVolume(): Promise<void> {
    if (!this.nowPlayingAllowed()) {
      return;
    }
    let volume = 1;
    try {
      volume = await this.mixer.getVolume();
    } catch {
      volume = 1;
    }
    try {
      await this.env.native.setNowPlayingVolume(volume);
    } catch (error) {
      log.error('Failed to set now playing volume', error);
    }
  }

  async setNowPlayingPlaybackStatus(): Promise<void> {
    if (!this.nowPlayingAllowed()) {
      return;
    }
    const state = this.getState();
    const status: NowPlayingStatus = { play_status: state.status };
    if (state.song) {
      status.position_ms = this.getCurrentPositionMs();
    }
    try {
      await this.env.native.setNowPlayingPlaybackStatus(status);
    } catch (error) {
      log.error('Failed to set now playing playback status', error);
    }
  }

  // ---- native events ----------------------------------------------------

  // The main speaker's reports keep the wanted playback where it stands, so
  // a speaker set up later joins it there.
  private followWanted(name: string, event: NativePlayerEvent['event']): void {
    const wanted = this.wanted;
    if (!wanted) {
      return;
    }
    if (name === ZonePlayerEventName.STOPPED) {
      this.wanted = undefined;
      return;
    }
    const known = event.songId === undefined || event.songId === wanted.songId;
    if (!known || event.positionMs === undefined || event.positionMs === null) {
      return;
    }
    if (name === ZonePlayerEventName.PLAYING || name === ZonePlayerEventName.PAUSED) {
      wanted.positionMs = event.positionMs;
      wanted.autoplay = name === ZonePlayerEventName.PLAYING;
    } else if (name === ZonePlayerEventName.SEEKED) {
      wanted.positionMs = event.positionMs;
    }
  }

  private onNativeEvent(name: string, payload: NativePlayerEvent): void {
    const event = payload?.event;
    if (!event) {
      return;
    }
    if (name === ZonePlayerEventName.CHANNEL_VOLUMES_CHANGED) {
      if (event.playerId === this.zoneId && event.channelData) {
        this.env.mergeChannelVolumes(this.zoneId, event.deviceId, event.channelData);
      }
      return;
    }
    if (name === ZonePlayerEventName.SONG_ADDRESS_EXPIRED) {
      this.reloadExpiredSong(event);
      return;
    }
    if (event.playerId !== this.zoneId || this.mainSpeaker === undefined || event.deviceId !== this.mainSpeaker) {
      return;
    }
    this.onMainSpeakerEvent(name, payload.event).catch((error: unknown) =>
      log.error(`Failed to handle player event ${name}: ${errorText(error)}`),
    );
  }

  // The device came back after the song's signed address ran out: the song
  // is loaded on that device again as for a speaker that joins, through the
  // song cache, which fetches a record whose address runs out.
  private reloadExpiredSong(event: NativePlayerEvent['event']): void {
    if (event.playerId !== this.zoneId || !this.speakerIds.includes(event.deviceId) || !this.isActive()) {
      return;
    }
    const autoplay = event.playStatus === PlayStatus.PLAYING;
    this.load(event.songId, event.positionMs, autoplay, [event.deviceId]).catch((error: unknown) =>
      log.error(`Failed to reload song ${event.songId}: ${errorText(error)}`),
    );
  }

  private async onMainSpeakerEvent(name: string, event: NativePlayerEvent['event']): Promise<void> {
    this.recreations = 0;
    this.followWanted(name, event);
    const base = { playRequestId: event.playRequestId, zoneId: event.playerId };
    const emit = (e: PlayerEvent) => this.eventEmitter.emit(e);
    switch (name) {
      case ZonePlayerEventName.PLAY_REQUEST_ID_CHANGED:
        this.setState({ playRequestId: event.playRequestId });
        emit({ type: PlayerEventType.PLAY_REQUEST_ID_CHANGED, ...base });
        return;
      case ZonePlayerEventName.STOPPED:
        emit({ type: PlayerEventType.STOPPED, ...base });
        this.setState({ songId: '', positionMs: 0, positionMeasuredAt: this.env.now(), status: PlayStatus.STOPPED });
        await this.setNowPlayingPlaybackStatus();
        return;
      case ZonePlayerEventName.LOADING:
        emit({ type: PlayerEventType.LOADING, ...base, positionMs: event.positionMs, songId: event.songId });
        this.setState({
          positionMs: event.positionMs,
          positionMeasuredAt: event.positionMeasuredAt,
          songId: event.songId,
          status: PlayStatus.LOADING,
          playRequestId: event.playRequestId,
        });
        await this.setMediaMetadata();
        await this.setNowPlayingPlaybackStatus();
        return;
      case ZonePlayerEventName.PLAYING:
      case ZonePlayerEventName.PAUSED: {
        const playing = name === ZonePlayerEventName.PLAYING;
        emit({
          type: playing ? PlayerEventType.PLAYING : PlayerEventType.PAUSED,
          ...base,
          positionMeasuredAt: event.positionMeasuredAt,
          positionMs: event.positionMs,
          songId: event.songId,
        });
        this.setState({
          positionMs: event.positionMs,
          positionMeasuredAt: event.positionMeasuredAt,
          status: playing ? PlayStatus.PLAYING : PlayStatus.PAUSED,
        });
        await this.setNowPlayingPlaybackStatus();
        return;
      }
      case ZonePlayerEventName.SEEKED:
        emit({
          type: PlayerEventType.SEEKED,
          ...base,
          positionMs: event.positionMs,
          positionMeasuredAt: event.positionMeasuredAt,
          songId: event.songId,
        });
        this.setState({ positionMs: event.positionMs, positionMeasuredAt: event.positionMeasuredAt });
        await this.setNowPlayingPlaybackStatus();
        return;
      case ZonePlayerEventName.SONG_ENDED:
        emit({ type: PlayerEventType.SONG_ENDED, ...base, duration: event.songDuration ?? 0, songId: event.songId });
        return;
      case ZonePlayerEventName.LOAD_FAILED:
        emit({
          type: PlayerEventType.LOAD_FAILED,
          ...base,
          failReason: 'UNKNOWN',
          backupSong: this.backupSong?.songId,
        });
        return;
      case ZonePlayerEventName.TIME_UPDATE:
        if (event.songId && event.songDuration !== null && event.songDuration !== undefined) {
          emit({
            type: PlayerEventType.TIME_UPDATE,
            playRequestId: event.playRequestId,
            positionMs: event.positionMs,
            songId: event.songId,
            duration: event.songDuration,
            positionMeasuredAt: event.positionMeasuredAt,
          });
        }
        return;
      default:
        return;
    }
  }
}
