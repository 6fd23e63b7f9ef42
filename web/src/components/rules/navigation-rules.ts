// Where the page sends the user: the sign-in rules, the offline rule and the
// choice of layout, as plain functions of what is known at the moment.
import { ROUTES } from '../../paths';

function trimmed(pathname: string): string {
  return pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
}

const signInPaths: readonly string[] = [ROUTES.SIGN_IN, ROUTES.SIGN_UP];

// A signed-in user never sees the sign-in page; a signed-out user sees
// nothing else. Answers the path to replace the current one with, or null.
export function authRedirect(hasAccessToken: boolean, pathname: string): string | null {
  const onSignIn = signInPaths.includes(trimmed(pathname));
  if (hasAccessToken) return onSignIn ? ROUTES.HOME : null;
  return onSignIn ? null : ROUTES.SIGN_IN;
}

// While offline only the downloaded pages can be shown. The rule applies to
// a signed-in user alone: signed out, the sign-in page must stay reachable,
// or the two rules would send the window back and forth.
export function offlineRedirect(isOnline: boolean, isSignedIn: boolean, pathname: string): string | null {
  if (isOnline || !isSignedIn) return null;
  return pathname.startsWith(ROUTES.DOWNLOADED) ? null : ROUTES.DOWNLOADED;
}

export type LayoutKind = 'player' | 'plain';

// The player around the screens once a user is known, except on the zone
// selection, which comes before any zone plays.
export function chooseLayout(userId: string | null | undefined, pathname: string): LayoutKind {
  if (!userId) return 'plain';
  return trimmed(pathname) === ROUTES.ZONE.SELECTION ? 'plain' : 'player';
}
