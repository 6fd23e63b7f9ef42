// The native provider's operations and the mode rule over the running page:
// the native service, the speaker, settings, device and player stores, and
// the catalogue.

import { NativeService } from '../native/NativeService';
import { NativeOperations } from '../native/native-operations';
import { ModeRule, type ModeRuleEnvironment } from '../native/mode-rule';
import { isThisProgramActive, useDeviceStore } from '../stores/deviceStore';
import { catalogue, useDownloadedPlaylistsStore } from '../stores/downloadedPlaylistsStore';
import { useSettingsStore } from '../stores/settingsStore';
import { speakerStoreAccess } from '../stores/speakerStore';
import { useZoneStore } from '../stores/zoneStore';
import { zoneRegistry } from './zone-registry';
import { resetZoneSpeakers, zoneChannels } from '../native/speaker-records';

// Takes a speaker off a zone through the zone's connection when there is
// one, else through the zone's player.
function removeSpeakerFromZone(zoneId: string, deviceId: string): void {
  const connection = zoneRegistry.connection(zoneId);
  if (connection) connection.removeSpeaker(deviceId);
  else zoneRegistry.player(zoneId)?.removeSpeaker(deviceId);
}

export const nativeOperations = new NativeOperations({
  native: NativeService,
  speakers: speakerStoreAccess,
  catalogue,
  isAdvancedMode: () => useSettingsStore.getState().advancedMode,
  connectSpeakerToPlayer: async (zoneId, deviceId) => {
    await zoneRegistry.player(zoneId)?.connectNewSpeaker(deviceId);
  },
  removeSpeakerFromZone,
  loadDownloadedPlaylists: () => useDownloadedPlaylistsStore.getState().loadPlaylistDownload(),
});

// Sets a zone's native players up again from the page's records (after the
// native side answered that it holds none): in Advanced Mode on each speaker
// with channels the zone holds, in Simple Mode on the default speaker while
// the zone is the selected one. Each is connected back to the zone's player,
// which gives it what the zone should be doing.
export async function recreateZonePlayers(zoneId: string): Promise<void> {
  speakerStoreAccess.update({ connectedSpeakers: resetZoneSpeakers(speakerStoreAccess.get(), zoneId) });
  const data = speakerStoreAccess.get();
  if (useSettingsStore.getState().advancedMode) {
    for (const speaker of Object.values(data.speakers)) {
      const channels = zoneChannels(data, zoneId, speaker.device.id);
      if (channels.length > 0) {
        await nativeOperations.connectChannel(zoneId, speaker, channels, true);
      }
    }
  } else if (useZoneStore.getState().selected.id === zoneId) {
    await nativeOperations.connectChannel(zoneId, data.speakers[data.defaultSpeakerId], [], false);
  }
}

// Clears every native zone player, and the speakers of the page's players
// with them: a speaker listed after its native player is gone would never be
// given the zone's song again.
async function clearZonePlayers(): Promise<void> {
  await NativeService.clearZonePlayers();
  for (const player of zoneRegistry.allPlayers()) player.clearSpeakers();
}

// The Simple/Advanced Mode rule over the running page; the zone connections
// come from whoever holds them.
export function createModeRule(
  connections: Pick<ModeRuleEnvironment, 'selectedZoneId' | 'selectedConnection' | 'allConnections' | 'connection'>,
): ModeRule {
  return new ModeRule({
    ...connections,
    speakers: speakerStoreAccess,
    clearZonePlayers,
    isAdvancedMode: () => useSettingsStore.getState().advancedMode,
    setAdvancedMode: (flag) => useSettingsStore.getState().setAdvancedMode(flag),
    isActiveHere: (zoneId) => isThisProgramActive(useDeviceStore.getState().getDeviceData(zoneId)),
    connectChannel: (zoneId, speaker, channels, isAdvancedMode) =>
      nativeOperations.connectChannel(zoneId, speaker, channels, isAdvancedMode),
  });
}
