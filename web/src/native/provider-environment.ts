// The native provider's operations and the mode rule over the running page:
// the native service, the speaker, settings, device and player stores, and
// the catalogue.

import { NativeService } from './NativeService';
import { NativeOperations } from './native-operations';
import { ModeRule, type ModeRuleEnvironment } from './mode-rule';
import { isThisProgramActive, useDeviceStore } from '../stores/deviceStore';
import { catalogue } from '../stores/downloadedPlaylistsStore';
import { usePlayerStore } from '../stores/playerStore';
import { useSettingsStore } from '../stores/settingsStore';
import { speakerStoreAccess } from '../stores/speakerStore';

type SpeakerRemover = (zoneId: string, deviceId: string) => void;

// Takes a speaker off a zone: the zone connections hand over their own way
// (through the zone's connection); until then the zone's player is told.
let speakerRemover: SpeakerRemover = (zoneId, deviceId) =>
  usePlayerStore.getState().getPlayer(zoneId)?.removeSpeaker(deviceId);

export function setSpeakerRemover(remover: SpeakerRemover): void {
  speakerRemover = remover;
}

export const nativeOperations = new NativeOperations({
  native: NativeService,
  speakers: speakerStoreAccess,
  catalogue,
  isAdvancedMode: () => useSettingsStore.getState().advancedMode,
  connectSpeakerToPlayer: async (zoneId, deviceId) => {
    await usePlayerStore.getState().getPlayer(zoneId)?.connectNewSpeaker(deviceId);
  },
  removeSpeakerFromZone: (zoneId, deviceId) => speakerRemover(zoneId, deviceId),
});

// The Simple/Advanced Mode rule over the running page; the zone connections
// come from whoever holds them.
export function createModeRule(
  connections: Pick<ModeRuleEnvironment, 'selectedZoneId' | 'selectedConnection' | 'allConnections' | 'connection'>,
): ModeRule {
  return new ModeRule({
    ...connections,
    speakers: speakerStoreAccess,
    clearZonePlayers: () => NativeService.clearZonePlayers(),
    isAdvancedMode: () => useSettingsStore.getState().advancedMode,
    setAdvancedMode: (flag) => useSettingsStore.getState().setAdvancedMode(flag),
    isActiveHere: (zoneId) => isThisProgramActive(useDeviceStore.getState().getDeviceData(zoneId)),
    connectChannel: (zoneId, speaker, channels, isAdvancedMode) =>
      nativeOperations.connectChannel(zoneId, speaker, channels, isAdvancedMode),
  });
}
