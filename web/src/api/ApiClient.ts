// The page's REST client: one HttpClient and the services over it.

import { HttpClient, type AuthData, type HttpClientHooks } from './HttpClient';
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

type ZoneClientFactory = (options: unknown, services: ZoneClientServices) => unknown;
let zoneClientFactory: ZoneClientFactory | null = null;

// The zone synchronisation module registers how its clients are made, so that
// the REST layer does not depend on it.
export function registerConnectedZoneClient(factory: ZoneClientFactory): void {
  zoneClientFactory = factory;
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
    refreshFn?: (refreshToken: string) => Promise<AuthData>,
    hooks?: HttpClientHooks,
  ) {
    this.httpClient = new HttpClient(baseUrl, logoutFn, refreshFn, hooks);
    this.songs = new SongService(this.httpClient);
    this.auth = new AuthService(this.httpClient);
    this.categories = new CategoryService(this.httpClient);
    this.playlists = new PlaylistService(this.httpClient);
    this.banners = new BannerService(this.httpClient);
    this.users = new UserService(this.httpClient);
    this.accounts = new AccountService(this.httpClient);
    this.typesense = new TypesenseService(this.httpClient);
  }

  getConnectedZoneClient<T = unknown>(options: unknown): T {
    if (!zoneClientFactory) throw new Error('No zone synchronisation client is available');
    return zoneClientFactory(options, {
      users: this.users,
      playlists: this.playlists,
      songs: this.songs,
      getAccessToken: () => this.httpClient.getTokenPair().accessToken,
      renewAccessToken: async () => (await this.httpClient.renewTokens()).accessToken,
    }) as T;
  }
}
