// One service object per resource family: build the path, send one request,
// answer the body. Answers the page reads are parsed into the shared records
// here, at the boundary (`parseAnswer`); a body of another shape fails the
// request.

import { z } from 'zod/mini';
import { parseAnswer, type HttpClient } from './HttpClient';
import { only, pagingParams, type Paging } from './paging';
import { idempotencyHeader } from './actions';
import {
  SongAction,
  type AuthResponse,
  type Category,
  type CategoryWithContent,
  type OAuthFinaliseResponse,
  type Playlist,
  type SearchKeyResponse,
  type Song,
  type User,
  type Zone,
} from '../shared/records';
import {
  authResponseSchema,
  categorySchema,
  favouritePlaylistSchema,
  favouriteSongSchema,
  oauthFinaliseSchema,
  playlistSchema,
  searchKeySchema,
  songSchema,
  userSchema,
  zoneSchema,
} from './schemas';

const playlists = z.array(playlistSchema);
const songs = z.array(songSchema);

const enc = encodeURIComponent;
type AxiosAnswer = Awaited<ReturnType<HttpClient['post']>>;

export class AccountService {
  constructor(private readonly http: HttpClient) {}
  private base = (accountId: string) => `/v1/account/${enc(accountId)}`;

  async getOne(accountId: string) {
    return (await this.http.get({ route: this.base(accountId) })).data;
  }
  async getInvites(accountId: string, { page, pageSize, status }: Paging & { status?: string } = {}) {
    const params = { ...pagingParams({ page, pageSize }), ...only({ status }) };
    return (await this.http.get({ route: `${this.base(accountId)}/invites`, params })).data;
  }
  async createAccountInvite(accountId: string, body: unknown) {
    return (await this.http.post({ route: `${this.base(accountId)}/invites`, body })).data;
  }
  async completeAccountInvite(accountId: string, inviteId: string, body: unknown) {
    return (await this.http.post({ route: `${this.base(accountId)}/invites/${enc(inviteId)}/complete`, body })).data;
  }
  async validateAccountInvite(accountId: string, inviteId: string) {
    return (await this.http.get({ route: `${this.base(accountId)}/invites/${enc(inviteId)}/validate` })).data;
  }
  async deleteAccountInvite(accountId: string, inviteId: string) {
    return (await this.http.delete({ route: `${this.base(accountId)}/invites/${enc(inviteId)}` })).data;
  }
  async getUsers(accountId: string, paging: Paging = {}) {
    return (await this.http.get({ route: `${this.base(accountId)}/users`, params: pagingParams(paging) })).data;
  }
  async updateUserType(accountId: string, userId: string, userType: string) {
    return (await this.http.patch({ route: `${this.base(accountId)}/users/${enc(userId)}`, body: { userType } })).data;
  }
  async removeUser(accountId: string, userId: string) {
    return (await this.http.delete({ route: `${this.base(accountId)}/users/${enc(userId)}` })).data;
  }
  async getZones(accountId: string, paging: Paging = {}): Promise<Zone[]> {
    const answer = await this.http.get({ route: `${this.base(accountId)}/zones`, params: pagingParams(paging) });
    return parseAnswer(z.array(zoneSchema), answer);
  }
  async getZoneById(accountId: string, zoneId: string) {
    return (await this.http.get({ route: `${this.base(accountId)}/zones/${enc(zoneId)}` })).data;
  }
  async createZone(accountId: string, body: unknown) {
    return (await this.http.post({ route: `${this.base(accountId)}/zones`, body })).data;
  }
  async updateZone(accountId: string, zoneId: string, body: unknown) {
    return (await this.http.patch({ route: `${this.base(accountId)}/zones/${enc(zoneId)}`, body })).data;
  }
  async deleteZone(accountId: string, zoneId: string) {
    return (await this.http.delete({ route: `${this.base(accountId)}/zones/${enc(zoneId)}` })).data;
  }
  // Deletes the signed-in user's account.
  async deleteOwnAccount() {
    return (await this.http.post({ route: '/v1/account/delete' })).data;
  }
}

export class AuthService {
  constructor(private readonly http: HttpClient) {}

  private async withTokens(answer: Promise<AxiosAnswer>): Promise<AuthResponse> {
    const data = parseAnswer(authResponseSchema, await answer);
    this.http.setTokenPair(data.accessToken, data.refreshToken);
    return data;
  }
  async getAuthDataFromAppCode(appCode: string): Promise<OAuthFinaliseResponse> {
    const answer = await this.http.get({ route: '/v1/auth/oauth2/finalise', params: { app_code: appCode } });
    return parseAnswer(oauthFinaliseSchema, answer);
  }
  signUp(body: unknown): Promise<AuthResponse> {
    return this.withTokens(this.http.post({ route: '/v1/auth/sign-up', body }));
  }
  signIn(usernameOrEmail: string, password: string): Promise<AuthResponse> {
    return this.withTokens(this.http.post({ route: '/v1/auth/sign-in', body: { usernameOrEmail, password } }));
  }
  refresh(refreshToken: string): Promise<AuthResponse> {
    return this.withTokens(this.http.post({ route: '/v1/auth/refresh', body: { refreshToken } }));
  }
  async changePassword({
    userId,
    currentPassword,
    newPassword,
  }: {
    userId: string;
    currentPassword: string;
    newPassword: string;
  }) {
    return (
      await this.http.post({ route: `/v1/auth/${enc(userId)}/change-password`, body: { currentPassword, newPassword } })
    ).data;
  }
  async sendForgotPasswordEmail(email: string) {
    return (await this.http.post({ route: '/v1/auth/forgot-password', body: { email } })).data;
  }
  async validateForgotPasswordToken(userId: string, token: string) {
    return (await this.http.get({ route: `/v1/auth/${enc(userId)}/forgot-password/${enc(token)}` })).data;
  }
  async completeForgotPassword(userId: string, token: string, password: string) {
    return (
      await this.http.post({ route: `/v1/auth/${enc(userId)}/forgot-password/${enc(token)}`, body: { password } })
    ).data;
  }
  getTokenPair() {
    return this.http.getTokenPair();
  }
  setTokenPair(accessToken: string | null, refreshToken: string | null) {
    this.http.setTokenPair(accessToken, refreshToken);
  }
}

export class BannerService {
  constructor(private readonly http: HttpClient) {}
  async get({ page, type }: { page: string; type?: string }) {
    return (await this.http.get({ route: `/v1/banner/${enc(page)}`, params: only({ type }) })).data;
  }
}

export class CategoryService {
  constructor(private readonly http: HttpClient) {}
  async get(): Promise<Category[]> {
    return parseAnswer(z.array(categorySchema), await this.http.get({ route: '/v1/category' }));
  }
  // The category with its songs and playlists; a list whose answer is not a
  // plain 200 (such as 204 No Content) is left out.
  async getOne(categoryId: string): Promise<CategoryWithContent> {
    const [category, songList, playlistList] = await Promise.all([
      this.http.get({ route: `/v1/category/${enc(categoryId)}` }),
      this.http.get({ route: '/v1/song', params: { categoryId } }),
      this.http.get({ route: '/v1/playlist', params: { categoryId } }),
    ]);
    return {
      ...parseAnswer(categorySchema, category),
      ...(songList.status === 200 ? { songs: parseAnswer(songs, songList) } : {}),
      ...(playlistList.status === 200 ? { playlists: parseAnswer(playlists, playlistList) } : {}),
    };
  }
  async createAction({
    categoryId,
    userId,
    action,
    idempotencyKey,
  }: {
    categoryId: string;
    userId: string;
    action: number;
    idempotencyKey: string;
  }) {
    await this.http.post({
      route: `/v1/category/${enc(categoryId)}/action`,
      headers: idempotencyHeader(idempotencyKey),
      body: { userId, action },
    });
  }
}

export class PlaylistService {
  constructor(private readonly http: HttpClient) {}
  async get({ page, pageSize, userId }: Paging & { userId?: string } = {}): Promise<Playlist[]> {
    const params = { ...pagingParams({ page, pageSize }), ...only({ userId }) };
    return parseAnswer(playlists, await this.http.get({ route: '/v1/playlist', params }));
  }
  async getOne(playlistId: string, withAudio = false): Promise<Playlist> {
    const params = withAudio ? { withAudio: true } : {};
    return parseAnswer(playlistSchema, await this.http.get({ route: `/v1/playlist/${enc(playlistId)}`, params }));
  }
  async getNewPlaylists(paging: Paging = {}): Promise<Playlist[]> {
    const params = { orderBy: 'createdAt', ...pagingParams(paging) };
    return parseAnswer(playlists, await this.http.get({ route: '/v1/playlist', params }));
  }
  async getPopularPlaylists(paging: Paging = {}): Promise<Playlist[]> {
    const params = pagingParams(paging);
    return parseAnswer(playlists, await this.http.get({ route: '/v1/playlist/popular-playlists', params }));
  }
  async search(name: string): Promise<Playlist[]> {
    return parseAnswer(playlists, await this.http.get({ route: '/v1/playlist/search', params: { name } }));
  }
  async createAction({
    playlistId,
    userId,
    action,
    idempotencyKey,
  }: {
    playlistId: string;
    userId: string;
    action: number;
    idempotencyKey: string;
  }) {
    await this.http.post({
      route: `/v1/playlist/${enc(playlistId)}/action`,
      headers: idempotencyHeader(idempotencyKey),
      body: { userId, action },
    });
  }
}

export interface SongActionRequest {
  songId: string;
  userId: string;
  // The playback position in seconds (see `positionSeconds`); sent whole.
  // Left out of REPEAT actions.
  timestampInSeconds?: number;
  action: SongAction;
  idempotencyKey: string;
}

export class SongService {
  constructor(private readonly http: HttpClient) {}
  async getOne(songId: string): Promise<Song> {
    return parseAnswer(songSchema, await this.http.get({ route: `/v1/song/${enc(songId)}` }));
  }
  async createAction({ songId, userId, timestampInSeconds, action, idempotencyKey }: SongActionRequest): Promise<void> {
    const body: Record<string, unknown> = { userId, action };
    if (action !== SongAction.REPEAT) body.timestampInSeconds = Math.floor(timestampInSeconds ?? 0);
    await this.http.post({ route: `/v1/song/${enc(songId)}/action`, headers: idempotencyHeader(idempotencyKey), body });
  }
}

export class TypesenseService {
  constructor(private readonly http: HttpClient) {}
  async getApiKey(userId: string): Promise<SearchKeyResponse> {
    return parseAnswer(searchKeySchema, await this.http.get({ route: `/v1/typesense/api-key/user/${enc(userId)}` }));
  }
}

// What an entry of a favourites list carries, when it carries it.
function present<T>(value: T | undefined): value is T {
  return value !== undefined;
}

export class UserService {
  constructor(private readonly http: HttpClient) {}
  private base = (userId: string) => `/v1/user/${enc(userId)}`;

  async getOne(userId: string): Promise<User> {
    return parseAnswer(userSchema, await this.http.get({ route: this.base(userId) }));
  }
  async updateUser(userId: string, body: unknown) {
    return (await this.http.patch({ route: this.base(userId), body })).data;
  }
  async getPreferences(userId: string) {
    return (await this.http.get({ route: `${this.base(userId)}/preferences` })).data;
  }
  async updatePreferences({ userId, ...preferences }: { userId: string; [member: string]: unknown }) {
    await this.http.post({ route: `${this.base(userId)}/preferences`, body: preferences });
    return { ok: true as const, data: {} };
  }
  async submitOnboardingEvent(userId: string, body: unknown) {
    return (await this.http.post({ route: `${this.base(userId)}/onboarding/events`, body })).data;
  }
  async getFavoriteSongs(userId: string): Promise<Song[]> {
    const answer = await this.http.get({ route: `${this.base(userId)}/favorites/songs` });
    return parseAnswer(z.array(favouriteSongSchema), answer)
      .map((entry) => entry.song)
      .filter(present);
  }
  async addFavoriteSong(userId: string, songId: string): Promise<void> {
    await this.http.post({ route: `${this.base(userId)}/favorites/songs`, body: { songId } });
  }
  async removeFavoriteSong(userId: string, songId: string): Promise<void> {
    await this.http.delete({ route: `${this.base(userId)}/favorites/songs/${enc(songId)}` });
  }
  async getFavoritePlaylists(userId: string): Promise<Playlist[]> {
    const answer = await this.http.get({ route: `${this.base(userId)}/favorites/playlists` });
    return parseAnswer(z.array(favouritePlaylistSchema), answer)
      .map((entry) => entry.playlist)
      .filter(present);
  }
  async addFavoritePlaylist(userId: string, playlistId: string): Promise<void> {
    await this.http.post({ route: `${this.base(userId)}/favorites/playlists`, body: { playlistId } });
  }
  async removeFavoritePlaylist(userId: string, playlistId: string): Promise<void> {
    await this.http.delete({ route: `${this.base(userId)}/favorites/playlists/${enc(playlistId)}` });
  }
  async assignNewAccount(userId: string) {
    return (await this.http.post({ route: '/v1/user/assign-new-account', body: { userId } })).data;
  }
}
