// Removes secrets from anything on its way to a log line or a crash report:
// bearer tokens, token and password members, and signed URL signatures.

const SECRET_KEYS =
  /^(authorization|accesstoken|refreshtoken|access_token|refresh_token|password|currentpassword|newpassword|token|x-typesense-api-key)$/i;
const BEARER = /Bearer\s+[A-Za-z0-9._~+/=-]+/g;
const SIGNED_QUERY = /([?&](?:Signature|Expires|token|app_code)=)[^&\s"']*/gi;
// The same members inside JSON text, such as a request body kept as a string.
const SECRET_JSON_MEMBER =
  /("(?:authorization|accessToken|refreshToken|access_token|refresh_token|password|currentPassword|newPassword|token)"\s*:\s*)"(?:[^"\\]|\\.)*"/gi;
export const REDACTED = '[redacted]';

export function scrubText(text: string): string {
  return text
    .replace(BEARER, `Bearer ${REDACTED}`)
    .replace(SIGNED_QUERY, `$1${REDACTED}`)
    .replace(SECRET_JSON_MEMBER, `$1"${REDACTED}"`);
}

export function scrub(value: unknown, seen = new WeakSet<object>()): unknown {
  if (typeof value === 'string') return scrubText(value);
  if (value === null || typeof value !== 'object') return value;
  if (seen.has(value)) return '[circular]';
  seen.add(value);
  if (Array.isArray(value)) return value.map((item) => scrub(item, seen));
  const out: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) {
    out[key] = SECRET_KEYS.test(key) ? REDACTED : scrub(member, seen);
  }
  return out;
}
