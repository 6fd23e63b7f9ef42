// The page's fixed paths.
export const ROUTES = {
  SIGN_IN: '/sign-in',
  SIGN_UP: '/sign-up',
  HOME: '/',
  SEARCH: '/search',
  FAVOURITES: '/favourites',
  DOWNLOADED: '/downloaded',
  QUEUE: '/queue',
  SETTINGS: '/settings',
  ZONE: { BASE_URL: '/zones', SELECTION: '/zones/selection' },
  CATEGORY: { BASE_URL: '/category' },
  PLAYLIST: { BASE_URL: '/playlist' },
} as const;
