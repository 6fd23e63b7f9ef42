// The name under which this computer shows in a zone's device list.

export interface NamedUser {
  firstName?: string | null;
  email?: string | null;
}

// The kind of computer for the operating-system type that the shell reports.
export function deviceKind(osType: string, screenWidth: number): string {
  switch (osType) {
    case 'macos':
      return 'Mac';
    case 'windows':
      return 'PC';
    case 'ios':
      return screenWidth >= 768 ? 'iPad' : 'iPhone';
    case 'android':
      return screenWidth >= 768 ? 'Android Tablet' : 'Android Phone';
    default:
      return 'Device';
  }
}

// A stored name wins; otherwise "<first name>'s <kind>", the first name
// falling back to the part of the e-mail address before "@".
export function localDeviceName(
  storedName: string | null | undefined,
  user: NamedUser,
  osType: string,
  screenWidth: number,
): string {
  if (storedName) return storedName;
  const firstName = (user.firstName ?? '').trim();
  const owner = firstName || (user.email ?? '').split('@')[0];
  return `${owner}'s ${deviceKind(osType, screenWidth)}`;
}
