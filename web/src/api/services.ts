// One service object per resource family: build the path, send one request,
// answer the body.

import type { HttpClient } from './HttpClient';
import { only, pagingParams, type Paging } from './paging';
import { idempotencyHeader } from './actions';
import { SongAction, type AuthResponse } from '../shared/records';

const enc = encodeURIComponent;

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
  async getZones<T = unknown>(accountId: string, paging: Paging = {}): Promise<T> {
    return (await this.http.get<T>({ route: `${this.base(accountId)}/zones`, params: pagingParams(paging) })).data;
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

  private async withTokens<T extends AuthResponse>(answer: Promise<{ data: T }>): Promise<T> {
    const { data } = await answer;
    this.http.setTokenPair(data.accessToken, data.refreshToken);
    return data;
  }
  async getAuthDataFromAppCode<T = AuthResponse>(appCode: string): Promise<T> {
    return (await this.http.get<T>({ route: '/v1/auth/oauth2/finalise', params: { app_code: appCode } })).data;
  }
  signUp<T extends AuthResponse = AuthResponse>(body: unknown): Promise<T> {
    return this.withTokens(this.http.post<T>({ route: '/v1/auth/sign-up', body }));
  }
  signIn<T extends AuthResponse = AuthResponse>(usernameOrEmail: string, password: string): Promise<T> {
    return this.withTokens(this.http.post<T>({ route: '/v1/auth/sign-in', body: { usernameOrEmail, password } }));
  }
  refresh<T extends AuthResponse = AuthResponse>(refreshToken: string): Promise<T> {
    return this.withTokens(this.http.post<T>({ route: '/v1/auth/refresh', body: { refreshToken } }));
  }
  async changePassword({ userId, currentPassword, newPassword }: { userId: string; currentPassword: string; newPassword: string }) {
    return (await this.http.post({ route: `/v1/auth/${enc(userId)}/change-password`, body: { currentPassword, newPassword } })).data;
  }
  async sendForgotPasswordEmail(email: string) {
    return (await this.http.post({ route: '/v1/auth/forgot-password', body: { email } })).data;
  }
  async validateForgotPasswordToken(userId: string, token: string) {
    return (await this.http.get({ route: `/v1/auth/${enc(userId)}/forgot-password/${enc(token)}` })).data;
  }
  async completeForgotPassword(userId: string, token: string, password: string) {
    return (await this.http.post({ route: `/v1/auth/${enc(userId)}/forgot-password/${enc(token)}`, body: { password } })).data;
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
  async get() {
    return (await this.http.get({ route: '/v1/category' })).data;
  }
  // The category with its songs and playlists; a list whose answer is not a
  // plain 200 (such as 204 No Content) is left out.
  async getOne<T extends object = Record<string, unknown>>(categoryId: string): Promise<T & { songs?: unknown; playlists?: unknown }> {
    const [category, songs, playlists] = await Promise.all([
      this.http.get<T>({ route: `/v1/category/${enc(categoryId)}` }),
      this.http.get({ route: '/v1/song', params: { categoryId } }),
      this.http.get({ route: '/v1/playlist', params: { categoryId } }),
    ]);
    return {
      ...category.data,
      ...(songs.status === 200 ? { songs: songs.data } : {}),
      ...(playlists.status === 200 ? { playlists: playlists.data } : {}),
    };
  }
  async createAction({ categoryId, userId, action, idempotencyKey }: { categoryId: string; userId: string; action: number; idempotencyKey: string }) {
    await this.http.post({ route: `/v1/category/${enc(categoryId)}/action`, headers: idempotencyHeader(idempotencyKey), body: { userId, action } });
  }
}

export class PlaylistService {
  constructor(private readonly http: HttpClient) {}
  async get({ page, pageSize, userId }: Paging & { userId?: string } = {}) {
    return (await this.http.get({ route: '/v1/playlist', params: { ...pagingParams({ page, pageSize }), ...only({ userId }) } })).data;
  }
  async getOne<T = unknown>(playlistId: string, withAudio = false): Promise<T> {
    return (await this.http.get<T>({ route: `/v1/playlist/${enc(playlistId)}`, params: withAudio ? { withAudio: true } : {} })).data;
  }
  async getNewPlaylists(paging: Paging = {}) {
    return (await this.http.get({ route: '/v1/playlist', params: { orderBy: 'createdAt', ...pagingParams(paging) } })).data;
  }
  async getPopularPlaylists(paging: Paging = {}) {
    return (await this.http.get({ route: '/v1/playlist/popular-playlists', params: pagingParams(paging) })).data;
  }
  async search(name: string) {
    return (await this.http.get({ route: '/v1/playlist/search', params: { name } })).data;
  }
  async createAction({ playlistId, userId, action, idempotencyKey }: { playlistId: string; userId: string; action: number; idempotencyKey: string }) {
    await this.http.post({ route: `/v1/playlist/${enc(playlistId)}/action`, headers: idempotencyHeader(idempotencyKey), body: { userId, action } });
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
  async getOne<T = unknown>(songId: string): Promise<T> {
    return (await this.http.get<T>({ route: `/v1/song/${enc(songId)}` })).data;
  }
  async createAction({ songId, userId, timestampInSeconds, action, idempotencyKey }: SongActionRequest): Promise<void> {
    const body: Record<string, unknown> = { userId, action };
    if (action !== SongAction.REPEAT) body.timestampInSeconds = Math.floor(timestampInSeconds ?? 0);
    await this.http.post({ route: `/v1/song/${enc(songId)}/action`, headers: idempotencyHeader(idempotencyKey), body });
  }
}

export class TypesenseService {
  constructor(private readonly http: HttpClient) {}
  async getApiKey<T = unknown>(userId: string): Promise<T> {
    return (await this.http.get<T>({ route: `/v1/typesense/api-key/user/${enc(userId)}` })).data;
  }
}

// Entries of a favourites list that carry the wanted member.
function members<T>(entries: unknown, member: 'song' | 'playlist'): T[] {
  if (!Array.isArray(entries)) return [];
  return entries.map((entry) => (entry as Record<string, unknown> | null)?.[member]).filter((value): value is T => value !== undefined && value !== null);
}

export class UserService {
  constructor(private readonly http: HttpClient) {}
  private base = (userId: string) => `/v1/user/${enc(userId)}`;

  async getOne<T = unknown>(userId: string): Promise<T> {
    return (await this.http.get<T>({ route: this.base(userId) })).data;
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
  async getFavoriteSongs<T = unknown>(userId: string): Promise<T[]> {
    return members<T>((await this.http.get({ route: `${this.base(userId)}/favorites/songs` })).data, 'song');
  }
  async addFavoriteSong(userId: string, songId: string): Promise<void> {
    await this.http.post({ route: `${this.base(userId)}/favorites/songs`, body: { songId } });
  }
  async removeFavoriteSong(userId: string, songId: string): Promise<void> {
    await this.http.delete({ route: `${this.base(userId)}/favorites/songs/${enc(songId)}` });
  }
  async getFavoritePlaylists<T = unknown>(userId: string): Promise<T[]> {
    return members<T>((await this.http.get({ route: `${this.base(userId)}/favorites/playlists` })).data, 'playlist');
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
