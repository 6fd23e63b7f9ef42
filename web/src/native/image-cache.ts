// Cover images kept in the web view's cache storage, so that covers of
// downloaded playlists show while offline.

import { config } from '../config';

export const IMAGE_CACHE_NAME = 'velmora-images-v1';

// Which absolute addresses an image path is used as, as it stands. The
// screens show https covers only: anything else, a plain-http address too,
// is read as a path on the image host. The window's image cache (covers of
// downloads, the now-playing artwork) keeps plain-http covers as well: the
// test service serves its covers over http.
const ABSOLUTE = {
  screens: /^https:\/\//,
  cache: /^https?:\/\//,
} as const;
export type ImageAddressRule = keyof typeof ABSOLUTE;

// The address of an image path: an empty path stays empty, an absolute
// address the rule takes is used as it is, any other path lies under the
// image host.
export function imageAddress(
  path: string | null | undefined,
  rule: ImageAddressRule,
  base: string = config.ICDN_LINK,
): string {
  if (!path) return '';
  if (ABSOLUTE[rule].test(path)) return path;
  return `${base.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
}

export type CacheImageResult = 'cached' | 'fetched' | 'failed';

export interface ImageCacheDeps {
  caches: CacheStorage;
  fetch: typeof fetch;
}

function browserDeps(): ImageCacheDeps {
  return { caches: globalThis.caches, fetch: globalThis.fetch.bind(globalThis) };
}

export async function cacheImage(
  url: string,
  forceRefresh = false,
  deps: ImageCacheDeps = browserDeps(),
): Promise<CacheImageResult> {
  try {
    const cache = await deps.caches.open(IMAGE_CACHE_NAME);
    if (!forceRefresh && (await cache.match(url))) {
      return 'cached';
    }
    const response = await deps.fetch(url, { cache: 'no-store' });
    if (!response.ok) {
      return 'failed';
    }
    await cache.put(url, response);
    return 'fetched';
  } catch {
    return 'failed';
  }
}

// An object URL of the cached image, or the URL itself when nothing is
// cached or the lookup fails.
export async function imageSource(path: string, deps: ImageCacheDeps = browserDeps()): Promise<string> {
  const url = imageAddress(path, 'cache');
  try {
    const cache = await deps.caches.open(IMAGE_CACHE_NAME);
    const response = await cache.match(url);
    if (!response) {
      return url;
    }
    return URL.createObjectURL(await response.blob());
  } catch {
    return url;
  }
}
