// The analytics event of this start: a first installation, an update, or
// nothing when the version did not change.

export type VersionEvent =
  | { name: 'Application Installed'; properties: { version: string } }
  | {
      name: 'Application Updated';
      properties: { version: string; previous_version: string };
    };

export function versionEvent(previousVersion: string | null | undefined, runningVersion: string): VersionEvent | null {
  if (!previousVersion) {
    return { name: 'Application Installed', properties: { version: runningVersion } };
  }
  if (previousVersion !== runningVersion) {
    return {
      name: 'Application Updated',
      properties: { version: runningVersion, previous_version: previousVersion },
    };
  }
  return null;
}
