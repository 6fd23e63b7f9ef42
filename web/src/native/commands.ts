// The names under which the page reaches the native side: commands it
// invokes and events it listens to. No other module spells them.

export const NativeCommand = {
  GET_SPEAKERS: 'get_speakers',
  GET_DEFAULT_SPEAKER: 'get_default_speaker',
  INIT_PLAYER: 'init_player',
  ENABLE_CHANNEL: 'enable_channel',
  DISABLE_CHANNEL: 'disable_channel',
  LOAD_SONG: 'load',
  PLAY_SONG: 'play',
  SEEK_TRACK: 'seek',
  PAUSE_SONG: 'pause',
  STOP_SONG: 'stop',
  SET_VOLUME: 'set_volume',
  GET_VOLUME: 'get_volume',
  SET_CHANNEL_VOLUME: 'set_channel_volume',
  CLEAR_STORAGE: 'clear_storage',
  GET_STORAGE_USAGE: 'get_storage_usage',
  DOWNLOAD_SONGS: 'download_songs',
  DELETE_SONGS: 'delete_songs',
  // Declared for completeness; the native side has no such command and
  // nothing sends it.
  ZONE_CHANGED: 'zone_changed',
  CLEAR_ZONE_PLAYERS: 'clear_zone_players',
  SET_SENTRY_USER: 'set_sentry_user',
  SET_NOW_PLAYING_METADATA: 'set_now_playing_metadata',
  SET_NOW_PLAYING_VOLUME: 'set_now_playing_volume',
  SET_NOW_PLAYING_PLAYBACK_STATUS: 'set_now_playing_playback_status',
} as const;
export type NativeCommand = (typeof NativeCommand)[keyof typeof NativeCommand];

// The shell's own commands (its plugins): the state files, the event bus,
// the log, sign-in links, updates and the program's version.
export const ShellCommand = {
  STORE_GET: 'plugin:store|get',
  STORE_SET: 'plugin:store|set',
  STORE_DELETE: 'plugin:store|delete',
  STORE_KEYS: 'plugin:store|keys',
  STORE_CLEAR: 'plugin:store|clear',
  STORE_SAVE: 'plugin:store|save',
  STORE_LOAD: 'plugin:store|load',
  APP_VERSION: 'plugin:app|version',
  BEGIN_SIGN_IN: 'plugin:deep-link|begin_sign_in',
  OPEN_URL: 'plugin:opener|open_url',
  CHECK_UPDATE: 'plugin:updater|check',
  DOWNLOAD_AND_INSTALL_UPDATE: 'plugin:updater|download_and_install',
  RESTART: 'plugin:process|restart',
  LOG_FILE_PROBLEM: 'plugin:log|file_problem',
  LISTEN: 'plugin:event|listen',
  UNLISTEN: 'plugin:event|unlisten',
  LOG: 'plugin:log|log',
} as const;
export type ShellCommand = (typeof ShellCommand)[keyof typeof ShellCommand];

// Events the shell sends of itself.
export const ShellEvent = {
  // The output devices changed (the sound server came up or went, a device
  // was plugged in or out).
  SPEAKERS_CHANGED: 'speakers://changed',
  // A velmora:// link came back from the system browser.
  DEEP_LINK: 'deep-link://new-url',
  // A link the program did not ask for was refused (another host or path, no
  // state, a state it did not make or that was used); it carries nothing.
  DEEP_LINK_REFUSED: 'deep-link://refused',
} as const;

// Events of the native zone players; the payload is a `NativePlayerEvent`.
export const ZonePlayerEventName = {
  PLAY_REQUEST_ID_CHANGED: 'PLAY_REQUEST_ID_CHANGED',
  STOPPED: 'STOPPED',
  LOADING: 'LOADING',
  PLAYING: 'PLAYING',
  PAUSED: 'PAUSED',
  SEEKED: 'SEEKED',
  SONG_ENDED: 'SONG_ENDED',
  LOAD_FAILED: 'LOAD_FAILED',
  TIME_UPDATE: 'TIME_UPDATE',
  CHANNEL_VOLUMES_CHANGED: 'CHANNEL_VOLUMES_CHANGED',
  // A device came back after the signed address of the zone's song ran out.
  SONG_ADDRESS_EXPIRED: 'SONG_ADDRESS_EXPIRED',
} as const;
export type ZonePlayerEventName = (typeof ZonePlayerEventName)[keyof typeof ZonePlayerEventName];

// Events of the operating system's media controls.
export const OSMediaControlEvent = {
  OS_MEDIA_CONTROLS_PLAY: 'os-media-controls-play',
  OS_MEDIA_CONTROLS_PAUSE: 'os-media-controls-pause',
  OS_MEDIA_CONTROLS_TOGGLE_PLAY_PAUSE: 'os-media-controls-toggle-play-pause',
  OS_MEDIA_CONTROLS_NEXT: 'os-media-controls-next',
  OS_MEDIA_CONTROLS_PREVIOUS: 'os-media-controls-previous',
  OS_MEDIA_CONTROLS_STOP: 'os-media-controls-stop',
  OS_MEDIA_CONTROLS_SEEK_POSITION: 'os-media-controls-seek-position',
  OS_MEDIA_CONTROLS_SEEK_FORWARD: 'os-media-controls-seek-forward',
  OS_MEDIA_CONTROLS_SEEK_BACKWARD: 'os-media-controls-seek-backward',
  OS_MEDIA_CONTROLS_SET_VOLUME: 'os-media-controls-set-volume',
} as const;
export type OSMediaControlEvent = (typeof OSMediaControlEvent)[keyof typeof OSMediaControlEvent];

// Payloads of the media-control events that carry a value.
export interface OSMediaControlPayload {
  SeekPosition?: number;
  SeekForward?: number | null;
  SeekBackward?: number | null;
  SetVolume?: number;
}

// Shared with the zone synchronisation client; same numbers as the native side.
export { PlayStatus } from '../shared/records';

// The page-side player events; channel-volume changes never leave the player.
export const PlayerEventType = {
  PLAY_REQUEST_ID_CHANGED: 1,
  STOPPED: 2,
  LOADING: 3,
  PLAYING: 4,
  PAUSED: 5,
  SEEKED: 6,
  SONG_ENDED: 7,
  LOAD_FAILED: 8,
  TIME_UPDATE: 9,
} as const;
export type PlayerEventType = (typeof PlayerEventType)[keyof typeof PlayerEventType];
