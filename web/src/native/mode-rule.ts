// Simple Mode: the selected zone alone plays, on the system's default
// speaker. Advanced Mode: several zones play at once, each on the speakers and
// output channels connected to it. This rule moves the native zone players
// and the zone connections between the two.

import type { SpeakerStoreAccess } from './native-operations';
import type { SpeakerResponse } from './types';
import { anyChannelEnabled, resetChannels, resetSpeakers } from './speaker-records';

// The members of a zone connection that the rule uses.
export interface ModeConnection {
  zoneId: string;
  player: { pause(): unknown };
  setActivateOnConnect(flag: boolean): void;
  setActivateOnPlay(flag: boolean): void;
  clearPlayerSpeakers(): void;
  disconnect(): unknown;
  deactivate(): unknown;
}

export interface ModeRuleEnvironment {
  speakers: SpeakerStoreAccess;
  clearZonePlayers(): Promise<unknown>;
  isAdvancedMode(): boolean;
  setAdvancedMode(flag: boolean): void;
  selectedZoneId(): string | undefined;
  selectedConnection(): ModeConnection | undefined;
  allConnections(): ModeConnection[];
  connection(zoneId: string): ModeConnection | undefined;
  // This program is the zone's active device.
  isActiveHere(zoneId: string): boolean;
  connectChannel(zoneId: string, speaker: SpeakerResponse, channels: number[], isAdvancedMode: boolean): Promise<void>;
}

export class ModeRule {
  private readonly env: ModeRuleEnvironment;
  private ranBefore = false;
  private previousAdvanced: boolean | undefined;
  private simpleZone: string | undefined;
  // What the last Simple Mode run routed: a run that finds the same zone,
  // connection and default speaker leaves the playing zone player alone.
  private simpleRoute: SimpleRoute | undefined;

  constructor(env: ModeRuleEnvironment) {
    this.env = env;
  }

  // Once, with the channel records restored at start: a stored enabled
  // channel means the program was left in Advanced Mode.
  switchOnIfChannelsEnabled(): void {
    if (anyChannelEnabled(this.env.speakers.get())) {
      this.env.setAdvancedMode(true);
    }
  }

  // Runs whenever the mode, the selected zone's connection or the speaker
  // list changes.
  async run(): Promise<void> {
    if (Object.keys(this.env.speakers.get().speakers).length === 0) {
      return;
    }
    const advanced = this.env.isAdvancedMode();
    const firstRun = !this.ranBefore;
    this.ranBefore = true;
    const wasAdvanced = this.previousAdvanced;
    this.previousAdvanced = advanced;
    if (advanced) {
      if (wasAdvanced !== true) {
        await this.enterAdvanced(firstRun);
      }
      return;
    }
    await this.runSimple(wasAdvanced === true);
  }

  private async pauseIfActive(connection: ModeConnection): Promise<void> {
    if (this.env.isActiveHere(connection.zoneId)) {
      await connection.player.pause();
    }
  }

  private async enterAdvanced(firstRun: boolean): Promise<void> {
    await this.env.clearZonePlayers();
    const speakers = this.env.speakers;
    speakers.update({ connectedSpeakers: resetSpeakers(speakers.get()) });
    if (!firstRun) {
      speakers.update({ channels: resetChannels(speakers.get()) });
    }
    this.simpleZone = undefined;
    this.simpleRoute = undefined;
    const selected = this.env.selectedConnection();
    if (selected) {
      selected.setActivateOnConnect(true);
      selected.setActivateOnPlay(false);
      selected.clearPlayerSpeakers();
      await this.pauseIfActive(selected);
    }
  }

  private async runSimple(leavingAdvanced: boolean): Promise<void> {
    const speakers = this.env.speakers;
    const { defaultSpeakerId } = speakers.get();
    const defaultSpeaker = speakers.get().speakers[defaultSpeakerId];
    if (!defaultSpeaker) {
      return;
    }
    const selectedZone = this.env.selectedZoneId();
    const route = { zoneId: selectedZone, connection: this.env.selectedConnection(), speakerId: defaultSpeakerId };
    // The rule also runs on every change of the speaker list (a volume, a
    // device appearing); clearing the players then would stop the music.
    if (!leavingAdvanced && sameRoute(this.simpleRoute, route)) {
      return;
    }
    await this.env.clearZonePlayers();
    speakers.update({ connectedSpeakers: resetSpeakers(speakers.get()) });
    speakers.update({ channels: resetChannels(speakers.get()) });
    if (leavingAdvanced) {
      for (const connection of this.env.allConnections()) {
        connection.setActivateOnPlay(true);
        connection.setActivateOnConnect(false);
        await this.pauseIfActive(connection);
        connection.clearPlayerSpeakers();
        if (connection.zoneId === selectedZone) {
          await connection.deactivate();
        } else {
          await connection.disconnect();
        }
      }
    }
    if (this.simpleZone && this.simpleZone !== selectedZone) {
      const previous = this.env.connection(this.simpleZone);
      if (previous) {
        await this.pauseIfActive(previous);
        previous.clearPlayerSpeakers();
        await previous.disconnect();
      }
    }
    this.simpleZone = selectedZone;
    if (selectedZone) {
      await this.env.connectChannel(selectedZone, defaultSpeaker, [], false);
    }
    this.simpleRoute = route;
  }
}

interface SimpleRoute {
  zoneId: string | undefined;
  connection: ModeConnection | undefined;
  speakerId: string;
}

function sameRoute(a: SimpleRoute | undefined, b: SimpleRoute): boolean {
  return a !== undefined && a.zoneId === b.zoneId && a.connection === b.connection && a.speakerId === b.speakerId;
}
