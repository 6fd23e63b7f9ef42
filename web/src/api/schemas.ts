// The service's answers as the page accepts them. Each schema is held to its
// record in shared/records.ts (`satisfies`), so a record changed there without
// its schema fails the type check; enumerations come from the same tables.
// Members the page does not know are kept, not refused. The small build of
// the schema library keeps the first screen's script light.

import { z } from 'zod/mini';
import {
  CategoryTag,
  UserType,
  type AuthResponse,
  type Category,
  type FavouritePlaylistEntry,
  type FavouriteSongEntry,
  type FileRef,
  type OAuthFinaliseResponse,
  type Playlist,
  type SearchKeyResponse,
  type Song,
  type User,
  type Zone,
} from '../shared/records';

const fileRef = z.looseObject({ filePath: z.string() }) satisfies z.ZodMiniType<FileRef>;

export const userSchema = z.looseObject({
  id: z.string(),
  email: z.string(),
  accountId: z.nullable(z.string()),
  firstName: z.nullable(z.string()),
  lastName: z.nullable(z.string()),
  createdAt: z.string(),
  companyName: z.nullable(z.string()),
  userType: z.enum(UserType),
  firstHear: z.nullable(z.number()),
}) satisfies z.ZodMiniType<User>;

export const authResponseSchema = z.extend(userSchema, {
  accessToken: z.string(),
  refreshToken: z.string(),
  accessTokenExpiresAt: z.number(),
}) satisfies z.ZodMiniType<AuthResponse>;

export const oauthFinaliseSchema = z.looseObject({
  auth: authResponseSchema,
}) satisfies z.ZodMiniType<OAuthFinaliseResponse>;

export const songSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  image: z.nullable(fileRef),
  audio: z.optional(fileRef),
  durationInSeconds: z.number(),
  songArtists: z.array(z.looseObject({ artist: z.looseObject({ id: z.string(), name: z.string() }) })),
  createdAt: z.string(),
}) satisfies z.ZodMiniType<Song>;

export const playlistSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  description: z.string(),
  image: z.nullable(fileRef),
  bannerImage: z.nullable(fileRef),
  genre: z.string(),
  bpm: z.string(),
  instrumentation: z.string(),
  categoryIds: z.array(z.string()),
  createdAt: z.string(),
  song_playlists: z.array(
    z.looseObject({
      id: z.string(),
      playlistId: z.string(),
      songId: z.string(),
      position: z.number(),
      song: songSchema,
    }),
  ),
}) satisfies z.ZodMiniType<Playlist>;

export const categorySchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  image: z.nullable(fileRef),
  backgroundColor: z.string(),
  tagIds: z.array(z.enum(CategoryTag)),
  createdAt: z.string(),
}) satisfies z.ZodMiniType<Category>;

export const favouriteSongSchema = z.looseObject({
  id: z.string(),
  userId: z.string(),
  songId: z.string(),
  createdAt: z.string(),
  song: z.optional(songSchema),
}) satisfies z.ZodMiniType<FavouriteSongEntry>;

export const favouritePlaylistSchema = z.looseObject({
  id: z.string(),
  userId: z.string(),
  playlistId: z.string(),
  createdAt: z.string(),
  playlist: z.optional(playlistSchema),
}) satisfies z.ZodMiniType<FavouritePlaylistEntry>;

export const zoneSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  accountId: z.string(),
  createdAt: z.string(),
}) satisfies z.ZodMiniType<Zone>;

export const searchKeySchema = z.looseObject({ apiKey: z.string() }) satisfies z.ZodMiniType<SearchKeyResponse>;
