// The service's answers as the page accepts them. Each schema is held to its
// record in shared/records.ts (`satisfies`), so a record changed there without
// its schema fails the type check; enumerations come from the same tables.
// Members the page does not know are kept, not refused.

import { z } from 'zod';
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

const fileRef = z.looseObject({ filePath: z.string() }) satisfies z.ZodType<FileRef>;

export const userSchema = z.looseObject({
  id: z.string(),
  email: z.string(),
  accountId: z.string().nullable(),
  firstName: z.string().nullable(),
  lastName: z.string().nullable(),
  createdAt: z.string(),
  companyName: z.string().nullable(),
  userType: z.enum(UserType),
  firstHear: z.number().nullable(),
}) satisfies z.ZodType<User>;

export const authResponseSchema = userSchema.extend({
  accessToken: z.string(),
  refreshToken: z.string(),
  accessTokenExpiresAt: z.number(),
}) satisfies z.ZodType<AuthResponse>;

export const oauthFinaliseSchema = z.looseObject({
  auth: authResponseSchema,
}) satisfies z.ZodType<OAuthFinaliseResponse>;

export const songSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  image: fileRef.nullable(),
  audio: fileRef.optional(),
  durationInSeconds: z.number(),
  songArtists: z.array(z.looseObject({ artist: z.looseObject({ id: z.string(), name: z.string() }) })),
  createdAt: z.string(),
}) satisfies z.ZodType<Song>;

export const playlistSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  description: z.string(),
  image: fileRef.nullable(),
  bannerImage: fileRef.nullable(),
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
}) satisfies z.ZodType<Playlist>;

export const categorySchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  image: fileRef.nullable(),
  backgroundColor: z.string(),
  tagIds: z.array(z.enum(CategoryTag)),
  createdAt: z.string(),
}) satisfies z.ZodType<Category>;

export const favouriteSongSchema = z.looseObject({
  id: z.string(),
  userId: z.string(),
  songId: z.string(),
  createdAt: z.string(),
  song: songSchema.optional(),
}) satisfies z.ZodType<FavouriteSongEntry>;

export const favouritePlaylistSchema = z.looseObject({
  id: z.string(),
  userId: z.string(),
  playlistId: z.string(),
  createdAt: z.string(),
  playlist: playlistSchema.optional(),
}) satisfies z.ZodType<FavouritePlaylistEntry>;

export const zoneSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  accountId: z.string(),
  createdAt: z.string(),
}) satisfies z.ZodType<Zone>;

export const searchKeySchema = z.looseObject({ apiKey: z.string() }) satisfies z.ZodType<SearchKeyResponse>;
