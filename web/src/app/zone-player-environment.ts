// What a page-side zone player reads and changes in the running page: the
// native service and events, the player, device, settings, queue, speaker
// and downloaded-playlist stores.

import { toast } from 'sonner';
import { NativeService } from '../native/NativeService';
import { recreateZonePlayers } from './provider-environment';
import { screenTexts } from '../texts';
import { listen } from '../native/ipc';
import { useDeviceStore } from '../stores/deviceStore';
import { useOnlineStore } from '../stores/onlineStore';
import { useDownloadedPlaylistsStore } from '../stores/downloadedPlaylistsStore';
import { usePlayerStore } from '../stores/playerStore';
import { useQueueStore } from '../stores/queueStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useSpeakerStore } from '../stores/speakerStore';
import type { ZonePlayerEnvironment } from '../zone/native-zone-player';
import type { PlaylistWithSongs, NativePlayerEvent } from '../zone/player-deps';

export function zonePlayerEnvironment(): ZonePlayerEnvironment {
  return {
    native: NativeService,
    listen: (event, handler) => listen<NativePlayerEvent>(event, handler),
    getPlayerState: (zoneId) => usePlayerStore.getState().getPlayerState(zoneId),
    setPlayerState: (zoneId, partial) => usePlayerStore.getState().setPlayerState(zoneId, partial),
    isActive: (zoneId) => useDeviceStore.getState().getSelectedDevice(zoneId)?.isActive === true,
    isAdvancedMode: () => useSettingsStore.getState().advancedMode,
    isOnline: () => useOnlineStore.getState().isOnline,
    downloadedPlaylists: () => useDownloadedPlaylistsStore.getState().playlists,
    queuePlaylistImage: (zoneId) => {
      const playlist = useQueueStore.getState().getQueueData(zoneId)?.playlist as PlaylistWithSongs | undefined;
      return playlist?.image?.filePath ?? undefined;
    },
    mergeChannelVolumes: (zoneId, deviceId, channelData) =>
      useSpeakerStore.getState().mergeChannelVolumes(zoneId, deviceId, channelData),
    recreateNativePlayers: (zoneId) => recreateZonePlayers(zoneId),
    reportFailure: (command) => {
      toast.error(screenTexts.commandFailed[command], { id: `command-failed-${command}` });
    },
    now: () => Date.now(),
  };
}
