// Wire records shared by the page and the local service (tools/local-service).
// Both sides import this one module so the shapes cannot drift apart.
// Pure types, constant tables and enumerations: no imports, no behaviour.
//
// Enumerations are frozen constant objects with a type of the same name, so
// they work under any TypeScript setting (`RepeatMode.OFF` is a value,
// `RepeatMode` the type of its members).

// ---------------------------------------------------------------------------
// Common

/**
 * A stored file. Images: a path relative to the image host ("images/<file>"),
 * or an absolute https address. Audio: an absolute signed URL.
 */
export interface FileRef {
  filePath: string;
}

/** Error body of every failed REST call (status 4xx/5xx). */
export interface ApiErrorBody {
  statusCode: number;
  error: string;
  message: string;
}

/** The 403 message for a signed-in user who no longer belongs to an account. */
export const NO_ACCOUNT_MESSAGE = 'This user does not have an account.';

/** Optional paging of list requests (query `page`, `pageSize`; pages count from 1). */
export interface PageQuery {
  page?: number;
  pageSize?: number;
}

// ---------------------------------------------------------------------------
// Users and sign-in

export const UserType = {
  SUBACCOUNT: 1,
  ACCOUNT_MANAGER: 2,
  ADMIN: 3,
  ACCOUNT_OWNER: 4,
} as const;
export type UserType = (typeof UserType)[keyof typeof UserType];

/** GET /v1/user/{userId} */
export interface User {
  id: string;
  email: string;
  accountId: string | null;
  firstName: string | null;
  lastName: string | null;
  createdAt: string; // ISO 8601
  companyName: string | null;
  userType: UserType;
  firstHear: number | null;
}

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

/** Answer of sign-in, sign-up and refresh: the user record plus a fresh token pair. */
export interface AuthResponse extends User, TokenPair {
  /** When the access token stops being accepted, epoch milliseconds. */
  accessTokenExpiresAt: number;
}

/** POST /v1/auth/sign-in */
export interface SignInBody {
  usernameOrEmail: string;
  password: string;
}

/** POST /v1/auth/refresh */
export interface RefreshBody {
  refreshToken: string;
}

/** GET /v1/auth/oauth2/finalise?app_code=... */
export interface OAuthFinaliseResponse {
  auth: AuthResponse;
}

export const OAUTH_PROVIDERS = ['google', 'apple', 'microsoft'] as const;
export type OAuthProvider = (typeof OAUTH_PROVIDERS)[number];

export const OAUTH_START_TYPES = ['signin', 'signup'] as const;

/** Query of GET /v1/auth/oauth2/{provider}, opened in the system browser. */
export interface OAuthStartQuery {
  type: (typeof OAUTH_START_TYPES)[number];
  target?: string;
  rudder_fbc?: string;
  rudder_anonymous_id?: string;
  /** The program's value for this sign-in; both links back carry it unchanged. */
  state: string;
}

/** The deep link that ends a sign-in through an outside provider:
 * `velmora://auth?app_code=...&state=...` or `?errorMessage=...&state=...`. */
export const DEEP_LINK_SCHEME = 'velmora';

/** POST /v1/account/delete */
export interface AccountDeleteResponse {
  ok: true;
}

// ---------------------------------------------------------------------------
// Catalogue

export interface Artist {
  id: string;
  name: string;
}

export interface SongArtist {
  artist: Artist;
}

/**
 * A song. `audio` is present on GET /v1/song/{id} and on playlists read with
 * `withAudio=true`; its `filePath` is a signed URL
 * `/media/<song id>.<ext>?Expires=<unix s>&Signature=<hex HMAC-SHA256>`.
 */
export interface Song {
  id: string;
  name: string;
  image: FileRef | null;
  audio?: FileRef;
  durationInSeconds: number;
  songArtists: SongArtist[];
  createdAt: string;
}

/** One entry of a playlist's song list, in playing order. */
export interface SongPlaylist {
  id: string;
  playlistId: string;
  songId: string;
  position: number;
  song: Song;
}

/** GET /v1/playlist/{id}; list answers carry the same records. */
export interface Playlist {
  id: string;
  name: string;
  description: string;
  image: FileRef | null;
  bannerImage: FileRef | null;
  genre: string;
  bpm: string;
  instrumentation: string;
  categoryIds: string[];
  createdAt: string;
  song_playlists: SongPlaylist[];
}

/** The rows of the home page: a category appears in every row whose tag it has. */
export const CategoryTag = {
  ELEVATED_ATMOSPHERE: 5,
  GUEST_PERSONALIZATION: 6,
  THERAPEUTIC_PERSONALIZATION: 7,
  HOLISTIC: 8,
  TOUCHLESS_WELLNESS: 9,
  BRAND_PARTNERSHIPS: 10,
  DURATION: 11,
} as const;
export type CategoryTag = (typeof CategoryTag)[keyof typeof CategoryTag];

/** GET /v1/category (a list) and GET /v1/category/{id}. */
export interface Category {
  id: string;
  name: string;
  image: FileRef | null;
  backgroundColor: string;
  tagIds: CategoryTag[];
  createdAt: string;
}

/** What the page builds from the three category requests. */
export interface CategoryWithContent extends Category {
  songs?: Song[];
  playlists?: Playlist[];
}

/**
 * List answers: GET /v1/playlist (query `page`, `pageSize`, `orderBy`,
 * `categoryId`, `userId`), GET /v1/playlist/popular-playlists,
 * GET /v1/playlist/search?name=, GET /v1/song?categoryId= and
 * GET /v1/category are plain arrays. An empty array ends paging.
 */
export type PlaylistList = Playlist[];
export type SongList = Song[];
export type CategoryList = Category[];

export type PlaylistOrderBy = 'createdAt';

// ---------------------------------------------------------------------------
// Favourites

/** GET /v1/user/{userId}/favorites/songs answers a list of these. */
export interface FavouriteSongEntry {
  id: string;
  userId: string;
  songId: string;
  createdAt: string;
  song?: Song;
}

/** GET /v1/user/{userId}/favorites/playlists answers a list of these. */
export interface FavouritePlaylistEntry {
  id: string;
  userId: string;
  playlistId: string;
  createdAt: string;
  playlist?: Playlist;
}

/** POST /v1/user/{userId}/favorites/songs */
export interface AddFavouriteSongBody {
  songId: string;
}

/** POST /v1/user/{userId}/favorites/playlists */
export interface AddFavouritePlaylistBody {
  playlistId: string;
}

// ---------------------------------------------------------------------------
// Song, playlist and category actions

export const SongAction = {
  PLAY: 1,
  PAUSE: 2,
  NEXT: 3,
  REPEAT: 4,
  PREVIOUS: 5,
  SEEK: 6,
} as const;
export type SongAction = (typeof SongAction)[keyof typeof SongAction];

/** POST /v1/song/{songId}/action with header "Idempotency-Key"; REPEAT has no timestamp. */
export interface SongActionBody {
  userId: string;
  timestampInSeconds?: number;
  action: SongAction;
}

/** POST /v1/playlist/{id}/action and /v1/category/{id}/action. */
export interface CatalogueActionBody {
  userId: string;
  action: number;
}

export const IDEMPOTENCY_KEY_HEADER = 'Idempotency-Key';

// ---------------------------------------------------------------------------
// Zones (the REST records)

/** GET /v1/account/{accountId}/zones answers a list of these. */
export interface Zone {
  id: string;
  name: string;
  accountId: string;
  createdAt: string;
}

/** POST /v1/account/{accountId}/zones and PATCH .../zones/{zoneId}. */
export interface ZoneNameBody {
  name: string;
}

export type ZoneList = Zone[];

// ---------------------------------------------------------------------------
// Search (the search-server protocol, collection "playlists")

export const SEARCH_COLLECTION = 'playlists';
export const SEARCH_API_KEY_HEADER = 'X-TYPESENSE-API-KEY';
export const SEARCH_PER_PAGE = 15;
export const PLAYLIST_SEARCH_QUERY_BY = 'name,genre,description,bpm,instrumentation,categoryNames,artistNames';
export const PLAYLIST_SEARCH_WEIGHTS = '3,2,2,2,2,2,1';

/** GET /v1/typesense/api-key/user/{userId} */
export interface SearchKeyResponse {
  apiKey: string;
}

/** A playlist as the search collection holds it. */
export interface PlaylistSearchDocument {
  id: string;
  name: string;
  genre: string;
  description: string;
  bpm: string;
  instrumentation: string;
  categoryNames: string[];
  artistNames: string[];
  /** The card image, as a playlist's `image.filePath` (relative to the image host), or empty. */
  imageUrl: string;
}

export interface SearchHit<T> {
  document: T;
  text_match: number;
}

/** Answer of GET /search/collections/playlists/documents/search. */
export interface SearchResponse<T = PlaylistSearchDocument> {
  found: number;
  out_of: number;
  page: number;
  search_time_ms: number;
  hits: SearchHit<T>[];
}

// ---------------------------------------------------------------------------
// Zone synchronisation: enumerations

export const PlayStatus = {
  STOPPED: 1,
  PLAYING: 2,
  PAUSED: 3,
  LOADING: 4,
} as const;
export type PlayStatus = (typeof PlayStatus)[keyof typeof PlayStatus];

export const RepeatMode = {
  OFF: 1,
  QUEUE: 2,
  SONG: 3,
} as const;
export type RepeatMode = (typeof RepeatMode)[keyof typeof RepeatMode];

export const ShuffleMode = {
  OFF: 1,
  ON: 2,
} as const;
export type ShuffleMode = (typeof ShuffleMode)[keyof typeof ShuffleMode];

export const ContextType = {
  PLAYLIST: 1,
  FAVOURITES: 2,
} as const;
export type ContextType = (typeof ContextType)[keyof typeof ContextType];

export const QueueItemType = {
  SONG: 1,
} as const;
export type QueueItemType = (typeof QueueItemType)[keyof typeof QueueItemType];

export const DeviceType = {
  BROWSER: 1,
  PWA: 2,
  NATIVE: 3,
} as const;
export type DeviceType = (typeof DeviceType)[keyof typeof DeviceType];

/** The context id of a queue built from the favourites. */
export const FAVOURITES_CONTEXT_ID = 'favourites';

export const SongProgress = {
  LISTENED_25: 'song.listened_25',
  LISTENED_50: 'song.listened_50',
  LISTENED_75: 'song.listened_75',
} as const;
export type SongProgress = (typeof SongProgress)[keyof typeof SongProgress];

export const SongEndType = {
  END: 'END',
  PARTIAL: 'PARTIAL',
} as const;
export type SongEndType = (typeof SongEndType)[keyof typeof SongEndType];

// ---------------------------------------------------------------------------
// Zone synchronisation: records. Versions and times are server milliseconds.

export interface ZoneContext {
  type: ContextType;
  /** A playlist id, or FAVOURITES_CONTEXT_ID. */
  id: string;
}

export interface ZoneState {
  version: number;
  /** 0 to 1. */
  volume: number;
  playStatus: PlayStatus;
  playingQueueIndex: number;
  positionMs: number;
  positionMeasuredAt: number;
  repeat: RepeatMode;
  shuffle: ShuffleMode;
  context?: ZoneContext;
}

/** A zone's record before anything was played in it, on the service and on a device. */
export function initialZoneState(): ZoneState {
  return {
    version: 0,
    volume: 0.5,
    playStatus: PlayStatus.STOPPED,
    playingQueueIndex: 0,
    positionMs: 0,
    positionMeasuredAt: 0,
    repeat: RepeatMode.QUEUE,
    shuffle: ShuffleMode.OFF,
  };
}

export interface DeviceState {
  version: number;
  deviceId: string;
  name: string;
  isActive: boolean;
  type: DeviceType;
  activeAt?: number;
  lastCommunicationStateUpdateId?: number;
  lastCommunicationDeviceId?: string;
}

export interface QueueItem {
  /** The song id. */
  id: string;
  type: QueueItemType;
  /** Present (true) only on a backup song inserted after a failed load. */
  removeAfterPlayback?: boolean;
}

export interface QueueState {
  version: number;
  queue: QueueItem[];
}

// ---------------------------------------------------------------------------
// Zone synchronisation: the channel

/** socket.io namespace on the API host; websocket transport only. */
export const ZONE_NAMESPACE = '/connectedzone';
export const ZONE_PROTOCOL_VERSION = '0.0.1';

/** The `deviceId` of messages that the server itself makes. */
export const SERVER_DEVICE_ID = 'server';

/** socket.io connection auth payload, checked at every (re)connection. */
export interface ZoneConnectionAuth {
  zoneId: string;
  deviceId: string;
  accessToken: string;
}

/** The socket.io event name of a message equals its `type`. */
export const MessageType = {
  ACK: 'ack',
  HELLO: 'connection:hello',
  GOODBYE: 'connection:goodbye',
  NOTIFY: 'connection:notify',
  ACTIVATE: 'device:activate',
  DEACTIVATE: 'device:deactivate',
  SYNC_DEVICES: 'device:sync',
  SYNC: 'queue:sync',
  INIT: 'queue:init',
  UPDATE_QUEUE: 'queue:update',
  PLAY: 'queue:play',
  PAUSE: 'queue:pause',
  SEEK: 'queue:seek',
  PREVIOUS: 'queue:previous',
  NEXT: 'queue:next',
  REPEAT: 'queue:repeat',
  SHUFFLE: 'queue:shuffle',
  SET_VOLUME: 'volume:set-volume',
  VOLUME_UP: 'volume:up',
  VOLUME_DOWN: 'volume:down',
  SONG_STARTED: 'song:started',
  SONG_PROGRESS: 'song:progress',
  SONG_ENDED: 'song:ended',
  PLAYLIST_PLAYED: 'playlist:played',
  ERROR: 'error',
} as const;
export type MessageType = (typeof MessageType)[keyof typeof MessageType];

/** The six fields every message carries. */
export interface ZoneMessageBase<T extends MessageType = MessageType> {
  type: T;
  protocolVersion: string;
  zoneId: string;
  /** The sender's device id (SERVER_DEVICE_ID for the server's own messages). */
  deviceId: string;
  /** Device ids to deliver to; empty means every device of the zone. */
  recipient: string[];
  /** Server time at which the message was made. */
  stateUpdateId: number;
}

export interface ZoneRecords {
  zoneState: ZoneState;
  deviceState: DeviceState;
  queueState: QueueState;
}

export type AckMessage = ZoneMessageBase<typeof MessageType.ACK>;
export interface HelloMessage extends ZoneMessageBase<typeof MessageType.HELLO>, ZoneRecords {
  previousDeviceIds: string[];
}
export type GoodbyeMessage = ZoneMessageBase<typeof MessageType.GOODBYE>;
export interface NotifyMessage extends ZoneMessageBase<typeof MessageType.NOTIFY>, ZoneRecords {}
/** `recipient` holds the one device to activate. */
export type ActivateMessage = ZoneMessageBase<typeof MessageType.ACTIVATE>;
export type DeactivateMessage = ZoneMessageBase<typeof MessageType.DEACTIVATE>;
export interface SyncDevicesMessage extends ZoneMessageBase<typeof MessageType.SYNC_DEVICES> {
  devices: DeviceState[];
}
export interface SyncMessage extends ZoneMessageBase<typeof MessageType.SYNC> {
  zoneState: ZoneState;
  queueState: QueueState;
  devices: DeviceState[];
  /** The receiver's own device state. */
  deviceState?: DeviceState;
}
export interface InitMessage extends ZoneMessageBase<typeof MessageType.INIT>, ZoneRecords {}
export interface UpdateQueueMessage extends ZoneMessageBase<typeof MessageType.UPDATE_QUEUE> {
  queueState: QueueState;
  newPlayingQueueIndex?: number;
}
export type PlayMessage = ZoneMessageBase<typeof MessageType.PLAY>;
export type PauseMessage = ZoneMessageBase<typeof MessageType.PAUSE>;
export interface SeekMessage extends ZoneMessageBase<typeof MessageType.SEEK> {
  positionMs: number;
}
export type PreviousMessage = ZoneMessageBase<typeof MessageType.PREVIOUS>;
export type NextMessage = ZoneMessageBase<typeof MessageType.NEXT>;
export interface RepeatMessage extends ZoneMessageBase<typeof MessageType.REPEAT> {
  repeat: RepeatMode;
}
export interface ShuffleMessage extends ZoneMessageBase<typeof MessageType.SHUFFLE> {
  shuffle: ShuffleMode;
}
export interface SetVolumeMessage extends ZoneMessageBase<typeof MessageType.SET_VOLUME> {
  volume: number;
}
export type VolumeUpMessage = ZoneMessageBase<typeof MessageType.VOLUME_UP>;
export type VolumeDownMessage = ZoneMessageBase<typeof MessageType.VOLUME_DOWN>;

export interface SongStart {
  playlistId: string;
  songId: string;
  playRequestId: number;
}
export interface SongProgressReport {
  event: SongProgress;
  playlistId: string;
  songId: string;
  playRequestId: number;
}
export interface SongEnd {
  playlistId: string;
  songId: string;
  playRequestId: number;
  /** Milliseconds. */
  listenedDuration: number;
  songEndType: SongEndType;
}
export interface SongStartedMessage extends ZoneMessageBase<typeof MessageType.SONG_STARTED> {
  songStart: SongStart;
}
export interface SongProgressMessage extends ZoneMessageBase<typeof MessageType.SONG_PROGRESS> {
  songProgress: SongProgressReport;
}
export interface SongEndedMessage extends ZoneMessageBase<typeof MessageType.SONG_ENDED> {
  songEnd: SongEnd;
}
export interface PlaylistPlayedMessage extends ZoneMessageBase<typeof MessageType.PLAYLIST_PLAYED> {
  playlistId: string;
}
export interface ErrorMessage extends ZoneMessageBase<typeof MessageType.ERROR> {
  message?: string;
}

export type ZoneMessage =
  | AckMessage
  | HelloMessage
  | GoodbyeMessage
  | NotifyMessage
  | ActivateMessage
  | DeactivateMessage
  | SyncDevicesMessage
  | SyncMessage
  | InitMessage
  | UpdateQueueMessage
  | PlayMessage
  | PauseMessage
  | SeekMessage
  | PreviousMessage
  | NextMessage
  | RepeatMessage
  | ShuffleMessage
  | SetVolumeMessage
  | VolumeUpMessage
  | VolumeDownMessage
  | SongStartedMessage
  | SongProgressMessage
  | SongEndedMessage
  | PlaylistPlayedMessage
  | ErrorMessage;

/** The message record of one type. */
export type ZoneMessageOf<T extends MessageType> = Extract<ZoneMessage, { type: T }>;

/** The server's acknowledgement: the error is null on success. */
export interface ZoneAckResponse {
  /** The server's clock, epoch milliseconds. */
  timestamp: number;
}
export interface ZoneAckError {
  message: string;
}
/**
 * The callback that an acknowledged message carries as its last socket.io
 * argument; the server calls it as (null, { timestamp }) or (error).
 */
export type ZoneAck = (error: ZoneAckError | null, response?: ZoneAckResponse) => void;

/** Typed socket.io event map (both directions use the message names). */
export type ZoneEventMap = {
  [K in MessageType]: (message: ZoneMessageOf<K>, ack?: ZoneAck) => void;
};

// ---------------------------------------------------------------------------
// Test controls of the local service (only when started with --test-controls)

export const TEST_HEALTH_MODES = ['ok', '503', 'drop'] as const;
export type TestHealthMode = (typeof TEST_HEALTH_MODES)[number];
export interface TestHealthBody {
  mode: TestHealthMode;
}

export interface TestTokenLifetimeBody {
  seconds: number;
}

export const TEST_MEDIA_MODES = ['ok', 'stall', 'fail', 'throttle'] as const;
export type TestMediaMode = (typeof TEST_MEDIA_MODES)[number];
export interface TestMediaBody {
  songId: string;
  mode: TestMediaMode;
  bytesPerSecond?: number;
}

export interface TestZonePushBody {
  event: string;
  payload: unknown;
}

/** GET /__test__/requests: one entry per request, oldest first. */
export interface RequestLogEntry {
  method: string;
  /** Without the query string. */
  path: string;
  /** Query values of tokens and signatures are redacted. */
  query: Record<string, string>;
  status: number;
  /** Whether the request carried an Authorization header. */
  authorization: boolean;
  /** ISO 8601. */
  at: string;
}

/** GET /__test__/song-actions: one entry per distinct idempotency key and song. */
export interface RecordedSongAction {
  songId: string;
  idempotencyKey: string;
  userId: string;
  action: SongAction;
  timestampInSeconds?: number;
  /** How many times the same key was posted; counted once. */
  repeats: number;
  at: string;
}

/** GET /__test__/zone-messages: every message a socket sent, in arrival order. */
export interface RecordedZoneMessage {
  zoneId: string;
  /** The device id of the sending socket's connection. */
  deviceId: string;
  event: string;
  message: unknown;
  acknowledged: boolean;
  at: string;
}
