// The page's REST client: one HttpClient and the services over it.

import { HttpClient, type HttpClientHooks } from './HttpClient';
import type { TokenPair } from '../shared/records';
import {
  AccountService,
  AuthService,
  BannerService,
  CategoryService,
  PlaylistService,
  SongService,
  TypesenseService,
  UserService,
} from './services';

// The services a zone synchronisation client is built with, the access
// token in force at the moment it is asked for (a refresh replaces it), and
// its renewal once the service has refused it.
export interface ZoneClientServices {
  users: UserService;
  playlists: PlaylistService;
  songs: SongService;
  getAccessToken: () => string | null;
  renewAccessToken: () => Promise<string>;
}

export class ApiClient {
  readonly httpClient: HttpClient;
  readonly songs: SongService;
  readonly auth: AuthService;
  readonly categories: CategoryService;
  readonly playlists: PlaylistService;
  readonly banners: BannerService;
  readonly users: UserService;
  readonly accounts: AccountService;
  readonly typesense: TypesenseService;

  constructor(
    baseUrl: string,
    logoutFn?: () => void,
    refreshFn?: (refreshToken: string) => Promise<TokenPair>,
    hooks?: HttpClientHooks,
    timeoutMs?: number,
  ) {
    this.httpClient = new HttpClient(baseUrl, logoutFn, refreshFn, hooks, timeoutMs);
    this.songs = new SongService(this.httpClient);
    this.auth = new AuthService(this.httpClient);
    this.categories = new CategoryService(this.httpClient);
    this.playlists = new PlaylistService(this.httpClient);
    this.banners = new BannerService(this.httpClient);
    this.users = new UserService(this.httpClient);
    this.accounts = new AccountService(this.httpClient);
    this.typesense = new TypesenseService(this.httpClient);
  }

  zoneClientServices(): ZoneClientServices {
    return {
      users: this.users,
      playlists: this.playlists,
      songs: this.songs,
      getAccessToken: () => this.httpClient.getTokenPair().accessToken,
      renewAccessToken: async () => (await this.httpClient.renewTokens()).accessToken,
    };
  }
}
