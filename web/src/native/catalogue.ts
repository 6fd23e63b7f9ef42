// The page's side of the offline catalogue "downloaded_songs.json", a store
// file shared with the native download manager. The native side writes the
// statuses "loading" and "downloaded" and the song references; the page
// writes "invoked" with its playlist records.

export const CATALOGUE_FILE = 'downloaded_songs.json';

// The reason the native side records when the disk filled up.
export const NOT_ENOUGH_SPACE = 'not enough space';

export type DownloadStatus = 'invoked' | 'loading' | 'downloaded';
export type PlaylistDownloadState = DownloadStatus | 'not_downloaded';

// One open key-value store file (the shell's store plugin).
export interface KeyValueFile {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export class Catalogue {
  private readonly open: () => Promise<KeyValueFile>;

  constructor(open: () => Promise<KeyValueFile>) {
    this.open = open;
  }

  // The "playlists" object as it is now, or undefined when the file has none.
  async playlists(): Promise<Record<string, unknown> | undefined> {
    const value = await (await this.open()).get<unknown>('playlists');
    return isObject(value) ? value : undefined;
  }

  async songs(): Promise<Record<string, unknown>> {
    const value = await (await this.open()).get<unknown>('songs');
    return isObject(value) ? value : {};
  }

  // Writes one playlist's entry. The "playlists" object is read right before
  // the write and only this entry changes, so a status the native side wrote
  // meanwhile for another playlist is kept.
  async writePlaylist(playlistId: string, entry: Record<string, unknown>): Promise<void> {
    const file = await this.open();
    const current = await file.get<unknown>('playlists');
    const playlists = isObject(current) ? current : {};
    await file.set('playlists', { ...playlists, [playlistId]: entry });
    await file.save();
  }

  // The songs whose "songs" entry lists the playlist.
  async getDownloadedSongIds(playlistId: string): Promise<string[]> {
    const songs = await this.songs();
    return Object.entries(songs)
      .filter(([, lists]) => Array.isArray(lists) && lists.includes(playlistId))
      .map(([id]) => id);
  }

  async getPlaylistDownloadState(playlistId: string): Promise<PlaylistDownloadState> {
    const entry = (await this.playlists())?.[playlistId];
    const status = isObject(entry) ? entry.status : undefined;
    return status === 'invoked' || status === 'loading' || status === 'downloaded' ? status : 'not_downloaded';
  }

  // Why the native side gave up the playlist's last download (its entry's
  // "failure", e.g. "not enough space"); undefined when it did not.
  async getPlaylistFailure(playlistId: string): Promise<string | undefined> {
    const entry = (await this.playlists())?.[playlistId];
    const failure = isObject(entry) ? entry.failure : undefined;
    return typeof failure === 'string' ? failure : undefined;
  }
}

// Keys of entries written by an older version of the program (not objects).
export function legacyPlaylistIds(playlists: Record<string, unknown>): string[] {
  return Object.entries(playlists)
    .filter(([, entry]) => !isObject(entry))
    .map(([id]) => id);
}
