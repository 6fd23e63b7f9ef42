// Signed media addresses: /media/<song id>.<ext>?Expires=<unix s>&Signature=<hex HMAC-SHA256>.
// The HMAC covers the path and the expiry, with a secret of this service instance.

import { createHmac, timingSafeEqual } from 'node:crypto';

export const MEDIA_URL_LIFETIME_S = 6 * 3600;

export function mediaSignature(secret: Buffer, path: string, expires: number): string {
  return createHmac('sha256', secret).update(`${path}?Expires=${expires}`).digest('hex');
}

export function signedMediaUrl(secret: Buffer, origin: string, path: string, expires: number): string {
  return `${origin}${path}?Expires=${expires}&Signature=${mediaSignature(secret, path, expires)}`;
}

export type SignatureCheck = 'ok' | 'expired' | 'invalid';

export function checkMediaSignature(
  secret: Buffer,
  path: string,
  expires: number,
  signature: string,
  nowSeconds: number,
): SignatureCheck {
  const expected = Buffer.from(mediaSignature(secret, path, expires), 'hex');
  const given = Buffer.from(signature, 'hex');
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return 'invalid';
  return expires > nowSeconds ? 'ok' : 'expired';
}

/** The per-user search key: the user id and an HMAC of it, so no key is stored. */
export function searchKeyFor(secret: Buffer, userId: string): string {
  const mac = createHmac('sha256', secret).update(`search-key:${userId}`).digest('hex');
  return `${Buffer.from(userId).toString('base64url')}.${mac}`;
}

/** The user a search key was made for, or undefined when the key is not one of ours. */
export function userOfSearchKey(secret: Buffer, key: string): string | undefined {
  const [encoded, mac] = key.split('.');
  if (!encoded || !mac) return undefined;
  const userId = Buffer.from(encoded, 'base64url').toString();
  const expected = Buffer.from(searchKeyFor(secret, userId));
  const given = Buffer.from(key);
  return given.length === expected.length && timingSafeEqual(given, expected) ? userId : undefined;
}
