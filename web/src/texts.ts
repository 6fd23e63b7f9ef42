// Every literal text the page shows, in one place.

export const texts = {
  appName: 'Velmora',
  speakers: 'Speakers',
  couldNotRetrieveMemoryUsage: 'Could not retrieve memory usage.',
  couldNotDeleteDownloadedFiles: 'Could not delete downloaded files.',
  useZoneContextOutside: 'You must use useZoneContext inside ZoneProvider',
  useVelMoraContextOutside: 'You must use useVelMoraContext inside VelMoraProvider',
} as const;
