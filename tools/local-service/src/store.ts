// SQLite storage of the service: created and seeded at first start, so that
// users, zones, favourites and zone records survive a restart. Every query is
// a prepared statement with bound values; outside input never shapes SQL.

import Database from 'better-sqlite3';
import { randomUUID, scryptSync } from 'node:crypto';
import type {
  Category,
  FavouritePlaylistEntry,
  FavouriteSongEntry,
  FileRef,
  Playlist,
  QueueState,
  RecordedSongAction,
  Song,
  SongAction,
  User,
  UserType,
  Zone,
  ZoneState,
  CategoryTag,
} from '../../../web/src/shared/records';
import * as seed from './seed';
import { hashPassword } from './passwords';
import { imagePath } from './media-names';

/** Adds the signed audio address to a song when the caller asks for it. */
export type AudioSigner = (songId: string, format: string) => FileRef;

const schema = `
CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL,
  account_id TEXT REFERENCES accounts(id) ON DELETE SET NULL, first_name TEXT, last_name TEXT,
  company_name TEXT, user_type INTEGER NOT NULL, first_hear INTEGER, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS artists (id TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS songs (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, duration INTEGER NOT NULL, format TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS song_artists (
  song_id TEXT NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
  artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE CASCADE, position INTEGER NOT NULL,
  PRIMARY KEY (song_id, artist_id));
CREATE TABLE IF NOT EXISTS playlists (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL, genre TEXT NOT NULL,
  bpm TEXT NOT NULL, instrumentation TEXT NOT NULL, has_banner INTEGER NOT NULL,
  popular INTEGER NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS playlist_songs (
  id TEXT PRIMARY KEY, playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  song_id TEXT NOT NULL REFERENCES songs(id) ON DELETE CASCADE, position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS categories (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, background_color TEXT NOT NULL, tag_ids TEXT NOT NULL,
  position INTEGER NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS category_playlists (
  category_id TEXT NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE, position INTEGER NOT NULL,
  PRIMARY KEY (category_id, playlist_id));
CREATE TABLE IF NOT EXISTS category_songs (
  category_id TEXT NOT NULL REFERENCES categories(id) ON DELETE CASCADE,
  song_id TEXT NOT NULL REFERENCES songs(id) ON DELETE CASCADE, position INTEGER NOT NULL,
  PRIMARY KEY (category_id, song_id));
CREATE TABLE IF NOT EXISTS favourite_songs (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  song_id TEXT NOT NULL REFERENCES songs(id) ON DELETE CASCADE, created_at TEXT NOT NULL,
  UNIQUE (user_id, song_id));
CREATE TABLE IF NOT EXISTS favourite_playlists (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE, created_at TEXT NOT NULL,
  UNIQUE (user_id, playlist_id));
CREATE TABLE IF NOT EXISTS zones (
  id TEXT PRIMARY KEY, account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS zone_records (
  zone_id TEXT PRIMARY KEY REFERENCES zones(id) ON DELETE CASCADE,
  zone_state TEXT NOT NULL, queue_state TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY, kind TEXT NOT NULL, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL, replaced_at INTEGER);
CREATE TABLE IF NOT EXISTS song_actions (
  idempotency_key TEXT NOT NULL, song_id TEXT NOT NULL, user_id TEXT NOT NULL, action INTEGER NOT NULL,
  timestamp_s INTEGER, repeats INTEGER NOT NULL DEFAULT 0, at TEXT NOT NULL,
  PRIMARY KEY (idempotency_key, song_id));
`;

// Tables in an order that deleting them one by one never breaks a reference.
const tablesForReset = [
  'song_actions',
  'tokens',
  'zone_records',
  'zones',
  'favourite_playlists',
  'favourite_songs',
  'category_songs',
  'category_playlists',
  'categories',
  'playlist_songs',
  'playlists',
  'song_artists',
  'songs',
  'artists',
  'users',
  'accounts',
];

interface UserRow {
  id: string;
  email: string;
  password_hash: string;
  account_id: string | null;
  first_name: string | null;
  last_name: string | null;
  company_name: string | null;
  user_type: number;
  first_hear: number | null;
  created_at: string;
}

interface SongRow {
  id: string;
  name: string;
  duration: number;
  format: string;
  created_at: string;
}

interface PlaylistRow {
  id: string;
  name: string;
  description: string;
  genre: string;
  bpm: string;
  instrumentation: string;
  has_banner: number;
  popular: number;
  created_at: string;
}

interface CategoryRow {
  id: string;
  name: string;
  background_color: string;
  tag_ids: string;
  created_at: string;
}

interface ZoneRow {
  id: string;
  account_id: string;
  name: string;
  created_at: string;
}

export interface TokenRow {
  hash: string;
  kind: 'access' | 'refresh';
  user_id: string;
  expires_at: number;
  replaced_at: number | null;
}

export interface StoredUser extends User {
  passwordHash: string;
}

export interface PlaylistListQuery {
  page?: number;
  pageSize?: number;
  newestFirst: boolean;
  categoryId?: string;
}

export class Store {
  private readonly db: Database.Database;

  constructor(file: string) {
    this.db = new Database(file);
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('foreign_keys = ON');
    this.db.exec(schema);
    const count = this.db.prepare('SELECT COUNT(*) AS n FROM accounts').get() as { n: number };
    if (count.n === 0) {
      this.seed();
    }
  }

  close(): void {
    this.db.close();
  }

  /** Puts every table back to the seed. */
  reset(): void {
    this.db.transaction(() => {
      for (const table of tablesForReset) {
        this.db.prepare(`DELETE FROM ${table}`).run();
      }
      this.seed();
    })();
  }

  private seed(): void {
    const passwordHash = hashPassword(seed.DEMO_PASSWORD, scryptSync);
    const run = this.db.transaction(() => {
      const account = this.db.prepare('INSERT INTO accounts (id, name) VALUES (?, ?)');
      for (const a of seed.accounts) account.run(a.id, a.name);
      const user = this.db.prepare(
        `INSERT INTO users (id, email, password_hash, account_id, first_name, last_name, company_name,
           user_type, first_hear, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      );
      for (const u of seed.users) {
        user.run(
          u.id,
          u.email,
          passwordHash,
          u.accountId,
          u.firstName,
          u.lastName,
          u.companyName,
          u.userType,
          u.firstHear,
          seed.SEED_TIME,
        );
      }
      const artist = this.db.prepare('INSERT INTO artists (id, name) VALUES (?, ?)');
      for (const a of seed.artists) artist.run(a.id, a.name);
      const song = this.db.prepare('INSERT INTO songs (id, name, duration, format, created_at) VALUES (?, ?, ?, ?, ?)');
      const songArtist = this.db.prepare('INSERT INTO song_artists (song_id, artist_id, position) VALUES (?, ?, ?)');
      for (const s of seed.songs) {
        song.run(s.id, s.name, s.durationInSeconds, s.format, seed.SEED_TIME);
        s.artistIds.forEach((artistId, i) => songArtist.run(s.id, artistId, i));
      }
      const playlist = this.db.prepare(
        `INSERT INTO playlists (id, name, description, genre, bpm, instrumentation, has_banner, popular,
           created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      );
      const entry = this.db.prepare(
        'INSERT INTO playlist_songs (id, playlist_id, song_id, position) VALUES (?, ?, ?, ?)',
      );
      for (const p of seed.playlists) {
        playlist.run(
          p.id,
          p.name,
          p.description,
          p.genre,
          p.bpm,
          p.instrumentation,
          p.banner ? 1 : 0,
          p.popular ? 1 : 0,
          p.createdAt,
        );
        p.songIds.forEach((songId, i) => entry.run(`${p.id}-${i + 1}`, p.id, songId, i + 1));
      }
      const category = this.db.prepare(
        `INSERT INTO categories (id, name, background_color, tag_ids, position, created_at)
           VALUES (?, ?, ?, ?, ?, ?)`,
      );
      const categoryPlaylist = this.db.prepare(
        'INSERT INTO category_playlists (category_id, playlist_id, position) VALUES (?, ?, ?)',
      );
      const categorySong = this.db.prepare(
        'INSERT INTO category_songs (category_id, song_id, position) VALUES (?, ?, ?)',
      );
      seed.categories.forEach((c, position) => {
        category.run(c.id, c.name, c.backgroundColor, JSON.stringify(c.tagIds), position, seed.SEED_TIME);
        c.playlistIds.forEach((id, i) => categoryPlaylist.run(c.id, id, i));
        c.songIds.forEach((id, i) => categorySong.run(c.id, id, i));
      });
      const favSong = this.db.prepare(
        'INSERT INTO favourite_songs (id, user_id, song_id, created_at) VALUES (?, ?, ?, ?)',
      );
      for (const f of seed.favouriteSongs) favSong.run(randomUUID(), f.userId, f.songId, seed.SEED_TIME);
      const favPlaylist = this.db.prepare(
        'INSERT INTO favourite_playlists (id, user_id, playlist_id, created_at) VALUES (?, ?, ?, ?)',
      );
      for (const f of seed.favouritePlaylists) {
        favPlaylist.run(randomUUID(), f.userId, f.playlistId, seed.SEED_TIME);
      }
      const zone = this.db.prepare('INSERT INTO zones (id, account_id, name, created_at) VALUES (?, ?, ?, ?)');
      for (const z of seed.zones) zone.run(z.id, z.accountId, z.name, seed.SEED_TIME);
    });
    run();
  }

  // ---------------------------------------------------------------- users

  private toUser(row: UserRow): StoredUser {
    return {
      id: row.id,
      email: row.email,
      accountId: row.account_id,
      firstName: row.first_name,
      lastName: row.last_name,
      createdAt: row.created_at,
      companyName: row.company_name,
      userType: row.user_type as UserType,
      firstHear: row.first_hear,
      passwordHash: row.password_hash,
    };
  }

  userByEmail(email: string): StoredUser | undefined {
    const row = this.db.prepare('SELECT * FROM users WHERE email = ?').get(email) as UserRow | undefined;
    return row && this.toUser(row);
  }

  user(id: string): StoredUser | undefined {
    const row = this.db.prepare('SELECT * FROM users WHERE id = ?').get(id) as UserRow | undefined;
    return row && this.toUser(row);
  }

  /** Removes the user; an account left without users goes with its zones. */
  deleteUser(id: string): void {
    this.db.transaction(() => {
      const user = this.user(id);
      if (!user) return;
      this.db.prepare('DELETE FROM users WHERE id = ?').run(id);
      if (user.accountId) {
        const left = this.db.prepare('SELECT COUNT(*) AS n FROM users WHERE account_id = ?').get(user.accountId) as {
          n: number;
        };
        if (left.n === 0) this.db.prepare('DELETE FROM accounts WHERE id = ?').run(user.accountId);
      }
    })();
  }

  // --------------------------------------------------------------- tokens

  addToken(hash: string, kind: 'access' | 'refresh', userId: string, expiresAt: number): void {
    this.db
      .prepare('INSERT INTO tokens (hash, kind, user_id, expires_at) VALUES (?, ?, ?, ?)')
      .run(hash, kind, userId, expiresAt);
  }

  token(hash: string, kind: 'access' | 'refresh'): TokenRow | undefined {
    return this.db.prepare('SELECT * FROM tokens WHERE hash = ? AND kind = ?').get(hash, kind) as TokenRow | undefined;
  }

  /** Marks a refresh token replaced, once: later refreshes keep the first time. */
  markReplaced(hash: string, at: number): void {
    this.db.prepare('UPDATE tokens SET replaced_at = ? WHERE hash = ? AND replaced_at IS NULL').run(at, hash);
  }

  dropExpiredTokens(now: number): void {
    this.db.prepare('DELETE FROM tokens WHERE expires_at < ?').run(now);
  }

  // ------------------------------------------------------------ catalogue

  private artistsOf(songId: string): Song['songArtists'] {
    const rows = this.db
      .prepare(
        `SELECT a.id, a.name FROM song_artists sa JOIN artists a ON a.id = sa.artist_id
         WHERE sa.song_id = ? ORDER BY sa.position`,
      )
      .all(songId) as { id: string; name: string }[];
    return rows.map((artist) => ({ artist }));
  }

  private toSong(row: SongRow, sign?: AudioSigner): Song {
    const song: Song = {
      id: row.id,
      name: row.name,
      image: { filePath: imagePath('song', row.id) },
      durationInSeconds: row.duration,
      songArtists: this.artistsOf(row.id),
      createdAt: row.created_at,
    };
    if (sign) song.audio = sign(row.id, row.format);
    return song;
  }

  song(id: string, sign?: AudioSigner): Song | undefined {
    const row = this.db.prepare('SELECT * FROM songs WHERE id = ?').get(id) as SongRow | undefined;
    return row && this.toSong(row, sign);
  }

  songFormat(id: string): string | undefined {
    const row = this.db.prepare('SELECT format FROM songs WHERE id = ?').get(id) as { format: string } | undefined;
    return row?.format;
  }

  songsOfCategory(categoryId: string): Song[] {
    const rows = this.db
      .prepare(
        `SELECT s.* FROM category_songs cs JOIN songs s ON s.id = cs.song_id
         WHERE cs.category_id = ? ORDER BY cs.position`,
      )
      .all(categoryId) as SongRow[];
    return rows.map((row) => this.toSong(row));
  }

  private toPlaylist(row: PlaylistRow, sign?: AudioSigner): Playlist {
    const entries = this.db
      .prepare(
        `SELECT ps.id AS entry_id, ps.position, s.* FROM playlist_songs ps JOIN songs s ON s.id = ps.song_id
         WHERE ps.playlist_id = ? ORDER BY ps.position`,
      )
      .all(row.id) as (SongRow & { entry_id: string; position: number })[];
    const categoryIds = this.db
      .prepare('SELECT category_id FROM category_playlists WHERE playlist_id = ? ORDER BY category_id')
      .all(row.id) as { category_id: string }[];
    return {
      id: row.id,
      name: row.name,
      description: row.description,
      image: { filePath: imagePath('playlist', row.id) },
      bannerImage: row.has_banner ? { filePath: imagePath('banner', row.id) } : null,
      genre: row.genre,
      bpm: row.bpm,
      instrumentation: row.instrumentation,
      categoryIds: categoryIds.map((c) => c.category_id),
      createdAt: row.created_at,
      song_playlists: entries.map((e) => ({
        id: e.entry_id,
        playlistId: row.id,
        songId: e.id,
        position: e.position,
        song: this.toSong(e, sign),
      })),
    };
  }

  playlist(id: string, sign?: AudioSigner): Playlist | undefined {
    const row = this.db.prepare('SELECT * FROM playlists WHERE id = ?').get(id) as PlaylistRow | undefined;
    return row && this.toPlaylist(row, sign);
  }

  playlists(query: PlaylistListQuery): Playlist[] {
    const where: string[] = [];
    const args: unknown[] = [];
    if (query.categoryId !== undefined) {
      where.push('p.id IN (SELECT playlist_id FROM category_playlists WHERE category_id = ?)');
      args.push(query.categoryId);
    }
    let sql = 'SELECT p.* FROM playlists p';
    if (where.length > 0) sql += ` WHERE ${where.join(' AND ')}`;
    sql += query.newestFirst ? ' ORDER BY p.created_at DESC, p.id' : ' ORDER BY p.id';
    if (query.page !== undefined || query.pageSize !== undefined) {
      const size = query.pageSize ?? 20;
      const page = query.page ?? 1;
      sql += ' LIMIT ? OFFSET ?';
      args.push(size, (page - 1) * size);
    }
    const rows = this.db.prepare(sql).all(...args) as PlaylistRow[];
    return rows.map((row) => this.toPlaylist(row));
  }

  popularPlaylists(page?: number, pageSize?: number): Playlist[] {
    let sql = 'SELECT * FROM playlists WHERE popular = 1 ORDER BY id';
    const args: unknown[] = [];
    if (page !== undefined || pageSize !== undefined) {
      const size = pageSize ?? 20;
      sql += ' LIMIT ? OFFSET ?';
      args.push(size, ((page ?? 1) - 1) * size);
    }
    return (this.db.prepare(sql).all(...args) as PlaylistRow[]).map((row) => this.toPlaylist(row));
  }

  /** Playlists whose name contains the text, without regard to case. */
  playlistsByName(name: string): Playlist[] {
    const rows = this.db
      .prepare('SELECT * FROM playlists WHERE instr(lower(name), lower(?)) > 0 ORDER BY name')
      .all(name) as PlaylistRow[];
    return rows.map((row) => this.toPlaylist(row));
  }

  allPlaylists(): Playlist[] {
    return this.playlists({ newestFirst: false });
  }

  private toCategory(row: CategoryRow): Category {
    return {
      id: row.id,
      name: row.name,
      image: { filePath: imagePath('category', row.id) },
      backgroundColor: row.background_color,
      tagIds: JSON.parse(row.tag_ids) as CategoryTag[],
      createdAt: row.created_at,
    };
  }

  categories(): Category[] {
    const rows = this.db.prepare('SELECT * FROM categories ORDER BY position').all() as CategoryRow[];
    return rows.map((row) => this.toCategory(row));
  }

  category(id: string): Category | undefined {
    const row = this.db.prepare('SELECT * FROM categories WHERE id = ?').get(id) as CategoryRow | undefined;
    return row && this.toCategory(row);
  }

  categoryNamesOfPlaylist(playlistId: string): string[] {
    const rows = this.db
      .prepare(
        `SELECT c.name FROM category_playlists cp JOIN categories c ON c.id = cp.category_id
         WHERE cp.playlist_id = ? ORDER BY c.position`,
      )
      .all(playlistId) as { name: string }[];
    return rows.map((r) => r.name);
  }

  // ----------------------------------------------------------- favourites

  favouriteSongs(userId: string): FavouriteSongEntry[] {
    const rows = this.db
      .prepare('SELECT * FROM favourite_songs WHERE user_id = ? ORDER BY created_at, rowid')
      .all(userId) as { id: string; user_id: string; song_id: string; created_at: string }[];
    return rows.map((r) => {
      const entry: FavouriteSongEntry = { id: r.id, userId: r.user_id, songId: r.song_id, createdAt: r.created_at };
      const song = this.song(r.song_id);
      if (song) entry.song = song;
      return entry;
    });
  }

  favouritePlaylists(userId: string): FavouritePlaylistEntry[] {
    const rows = this.db
      .prepare('SELECT * FROM favourite_playlists WHERE user_id = ? ORDER BY created_at, rowid')
      .all(userId) as { id: string; user_id: string; playlist_id: string; created_at: string }[];
    return rows.map((r) => {
      const entry: FavouritePlaylistEntry = {
        id: r.id,
        userId: r.user_id,
        playlistId: r.playlist_id,
        createdAt: r.created_at,
      };
      const playlist = this.playlist(r.playlist_id);
      if (playlist) entry.playlist = playlist;
      return entry;
    });
  }

  /** Adds a favourite song; adding one that is there already changes nothing. */
  addFavouriteSong(userId: string, songId: string): void {
    this.db
      .prepare('INSERT OR IGNORE INTO favourite_songs (id, user_id, song_id, created_at) VALUES (?, ?, ?, ?)')
      .run(randomUUID(), userId, songId, new Date().toISOString());
  }

  removeFavouriteSong(userId: string, songId: string): boolean {
    return (
      this.db.prepare('DELETE FROM favourite_songs WHERE user_id = ? AND song_id = ?').run(userId, songId).changes > 0
    );
  }

  addFavouritePlaylist(userId: string, playlistId: string): void {
    this.db
      .prepare('INSERT OR IGNORE INTO favourite_playlists (id, user_id, playlist_id, created_at) VALUES (?, ?, ?, ?)')
      .run(randomUUID(), userId, playlistId, new Date().toISOString());
  }

  removeFavouritePlaylist(userId: string, playlistId: string): boolean {
    return (
      this.db.prepare('DELETE FROM favourite_playlists WHERE user_id = ? AND playlist_id = ?').run(userId, playlistId)
        .changes > 0
    );
  }

  // ---------------------------------------------------------------- zones

  private toZone(row: ZoneRow): Zone {
    return { id: row.id, name: row.name, accountId: row.account_id, createdAt: row.created_at };
  }

  zones(accountId: string, page?: number, pageSize?: number): Zone[] {
    let sql = 'SELECT * FROM zones WHERE account_id = ? ORDER BY created_at, rowid';
    const args: unknown[] = [accountId];
    if (page !== undefined || pageSize !== undefined) {
      const size = pageSize ?? 20;
      sql += ' LIMIT ? OFFSET ?';
      args.push(size, ((page ?? 1) - 1) * size);
    }
    return (this.db.prepare(sql).all(...args) as ZoneRow[]).map((row) => this.toZone(row));
  }

  zone(id: string): Zone | undefined {
    const row = this.db.prepare('SELECT * FROM zones WHERE id = ?').get(id) as ZoneRow | undefined;
    return row && this.toZone(row);
  }

  createZone(accountId: string, name: string): Zone {
    const zone: Zone = { id: randomUUID(), name, accountId, createdAt: new Date().toISOString() };
    this.db
      .prepare('INSERT INTO zones (id, account_id, name, created_at) VALUES (?, ?, ?, ?)')
      .run(zone.id, accountId, name, zone.createdAt);
    return zone;
  }

  renameZone(id: string, name: string): void {
    this.db.prepare('UPDATE zones SET name = ? WHERE id = ?').run(name, id);
  }

  deleteZone(id: string): void {
    this.db.prepare('DELETE FROM zones WHERE id = ?').run(id);
  }

  zoneRecords(zoneId: string): { zoneState: ZoneState; queueState: QueueState } | undefined {
    const row = this.db.prepare('SELECT zone_state, queue_state FROM zone_records WHERE zone_id = ?').get(zoneId) as
      { zone_state: string; queue_state: string } | undefined;
    if (!row) return undefined;
    return {
      zoneState: JSON.parse(row.zone_state) as ZoneState,
      queueState: JSON.parse(row.queue_state) as QueueState,
    };
  }

  saveZoneRecords(zoneId: string, zoneState: ZoneState, queueState: QueueState): void {
    this.db
      .prepare(
        `INSERT INTO zone_records (zone_id, zone_state, queue_state) VALUES (?, ?, ?)
         ON CONFLICT(zone_id) DO UPDATE SET zone_state = excluded.zone_state, queue_state = excluded.queue_state`,
      )
      .run(zoneId, JSON.stringify(zoneState), JSON.stringify(queueState));
  }

  // --------------------------------------------------------- song actions

  /** Records a song action; a repeated key for the same song counts once. Answers whether it was new. */
  recordSongAction(key: string, songId: string, userId: string, action: SongAction, timestampS?: number): boolean {
    const inserted = this.db
      .prepare(
        `INSERT OR IGNORE INTO song_actions (idempotency_key, song_id, user_id, action, timestamp_s, at)
         VALUES (?, ?, ?, ?, ?, ?)`,
      )
      .run(key, songId, userId, action, timestampS ?? null, new Date().toISOString());
    if (inserted.changes === 0) {
      this.db
        .prepare('UPDATE song_actions SET repeats = repeats + 1 WHERE idempotency_key = ? AND song_id = ?')
        .run(key, songId);
      return false;
    }
    return true;
  }

  songActions(): RecordedSongAction[] {
    const rows = this.db.prepare('SELECT * FROM song_actions ORDER BY rowid').all() as {
      idempotency_key: string;
      song_id: string;
      user_id: string;
      action: number;
      timestamp_s: number | null;
      repeats: number;
      at: string;
    }[];
    return rows.map((r) => {
      const record: RecordedSongAction = {
        songId: r.song_id,
        idempotencyKey: r.idempotency_key,
        userId: r.user_id,
        action: r.action as SongAction,
        repeats: r.repeats,
        at: r.at,
      };
      if (r.timestamp_s !== null) record.timestampInSeconds = r.timestamp_s;
      return record;
    });
  }

  clearSongActions(): void {
    this.db.prepare('DELETE FROM song_actions').run();
  }
}
