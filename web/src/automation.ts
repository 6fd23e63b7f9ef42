// Under WebDriver automation (the window tests) the page hands its zone
// players, native provider and download operations to the driving script.
// A normal start leaves nothing on the window.

import type { NativeZonePlayer } from './zone/native-zone-player';
import { newZonePlayer } from './app/zone-runtime';
import { zoneRegistry } from './app/zone-registry';
import type { PlayerSong } from './zone/player-deps';
import { nativeOperations } from './app/provider-environment';
import { cacheImage } from './native/image-cache';
import { type DownloadablePlaylist, deletePlaylistDownload, downloadPlaylist } from './native/playlist-downloads';
import { NativeService } from './native/NativeService';
import { armRenderFault } from './components/renderFault';
import { queryClient } from './app/queryClient';
import { catalogue, useDownloadedPlaylistsStore } from './stores/downloadedPlaylistsStore';
import { usePlayerStore } from './stores/playerStore';
import { useSettingsStore } from './stores/settingsStore';
import { useSpeakerStore } from './stores/speakerStore';
import { useDeviceStore } from './stores/deviceStore';

const downloadDeps = {
  catalogue,
  store: () => useDownloadedPlaylistsStore.getState(),
  downloadSongs: nativeOperations.downloadSongs.bind(nativeOperations),
  deleteSongs: nativeOperations.deleteSongs.bind(nativeOperations),
  cacheImage,
};

// The zone's player, created on first use with a song cache of the given
// records; this program is made the zone's active device.
function zonePlayer(zoneId: string, songs: PlayerSong[] = []): NativeZonePlayer {
  const existing = zoneRegistry.player(zoneId);
  if (existing) {
    return existing;
  }
  const records = new Map(songs.map((song) => [song.id, song]));
  const player = newZonePlayer(zoneId, { getSongById: async (id) => records.get(id) });
  const devices = useDeviceStore.getState();
  devices.createDeviceData(zoneId);
  const home = devices.getHomeDevice(zoneId);
  if (home) {
    devices.setSelectedDevice(zoneId, { ...home, isActive: true });
  }
  return zoneRegistry.addPlayer(zoneId, player);
}

export function exposeForAutomation(): void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) {
    return;
  }
  Object.assign(window, {
    __velmoraPage: {
      zonePlayer,
      // A failure to draw the current screen ('screen') or the whole window.
      breakRender: armRenderFault,
      // Forgets every answer read so far: the next screen asks the service.
      forgetAnswers: () => queryClient.clear(),
      // The zone connections that the page set up, and each zone's playback state.
      connection: (zoneId: string) => zoneRegistry.connection(zoneId),
      connectedZones: () => zoneRegistry.connectedZoneIds(),
      playerState: (zoneId: string) => usePlayerStore.getState().getPlayerState(zoneId),
      provider: nativeOperations,
      native: NativeService,
      speakers: useSpeakerStore,
      settings: useSettingsStore,
      downloads: {
        download: (playlist: DownloadablePlaylist) => downloadPlaylist(playlist, downloadDeps),
        remove: (playlist: DownloadablePlaylist) => deletePlaylistDownload(playlist, downloadDeps),
        state: () => useDownloadedPlaylistsStore.getState(),
      },
    },
  });
}
