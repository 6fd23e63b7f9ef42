// The zone player and the native provider as the page wires them: the native
// service and the stores over a stand-in shell.

import { describe, expect, it } from 'vitest';
import { freshPageEachTest } from '../testing/freshPage';
import { song } from '../testing/zone-player-fakes';
import { ZonePlayerEventName } from '../native/commands';

const page = freshPageEachTest();
const ZONE = 'zone-1';
const QUAD = '1234567890';

function quad(channels = 4) {
  return {
    device: {
      id: QUAD,
      host_id: 'PulseAudio',
      rodio_device_index: 1,
      rodio_device_name: 'velmora_quad',
      device_name: 'Velmora Quad',
      channels,
    },
    volume: 1,
  };
}

async function loadPage() {
  const [player, env, provider, speakers, players, settings, devices, downloaded, hydration, shellStore, runtime] =
    await Promise.all([
      import('./native-zone-player'),
      import('../app/zone-player-environment'),
      import('../app/provider-environment'),
      import('../stores/speakerStore'),
      import('../stores/playerStore'),
      import('../stores/settingsStore'),
      import('../stores/deviceStore'),
      import('../stores/downloadedPlaylistsStore'),
      import('../stores/hydration'),
      import('../stores/shellStore'),
      import('../app/zone-registry'),
    ]);
  await Promise.all(
    [speakers.useSpeakerStore, settings.useSettingsStore, devices.useDeviceStore].map((s) =>
      hydration.whenHydrated(s as never),
    ),
  );
  return { player, env, provider, speakers, players, settings, devices, downloaded, shellStore, runtime };
}

async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

describe('the page-wired zone player', () => {
  it('connects channels, follows the native channel report and plays through the native service', async () => {
    page.shell.answers.set('get_speakers', [quad()]);
    page.shell.answers.set('get_default_speaker', {
      ...quad(2),
      device: { ...quad(2).device, id: 'default-velmora-output-device' },
    });
    const p = await loadPage();
    p.settings.useSettingsStore.getState().setAdvancedMode(true);
    p.devices.useDeviceStore.getState().createDeviceData(ZONE);
    const home = p.devices.useDeviceStore.getState().getHomeDevice(ZONE)!;
    p.devices.useDeviceStore.getState().setSelectedDevice(ZONE, { ...home, isActive: true });

    const cache = { getSongById: async (id: string) => song(id) };
    const zonePlayer = new p.player.NativeZonePlayer(
      { zoneId: ZONE, eventEmitter: new p.player.PlayerEventEmitter(), songCache: cache },
      p.env.zonePlayerEnvironment(),
    );
    await zonePlayer.init();
    p.runtime.zoneRegistry.addPlayer(ZONE, zonePlayer);
    const events: unknown[] = [];
    zonePlayer.addEventListener({ onPlayerEvent: (e: unknown) => events.push(e) });

    await p.provider.nativeOperations.loadSpeakers();
    await p.provider.nativeOperations.connectChannel(ZONE, quad(), [2, 3], true);
    expect(page.shell.commands().map((c) => [c.cmd, c.args])).toEqual([
      ['get_speakers', {}],
      ['get_default_speaker', {}],
      ['init_player', { params: { zoneId: ZONE, deviceId: QUAD, channels: [2, 3], isAdvancedMode: true } }],
      ['enable_channel', { params: { zoneId: ZONE, deviceId: QUAD, channel: 2 } }],
      ['enable_channel', { params: { zoneId: ZONE, deviceId: QUAD, channel: 3 } }],
    ]);
    expect(zonePlayer.speakerIds).toEqual([QUAD]);

    const channelData = [0, 0, 0.8, 0.8].map((volume) => ({ volume: volume || 1, enabled: volume > 0 }));
    page.shell.emit('CHANNEL_VOLUMES_CHANGED', {
      zone_id: ZONE,
      device_id: QUAD,
      event: {
        playerId: ZONE,
        deviceId: QUAD,
        channelData,
        songId: '',
        playRequestId: 0,
        eventType: 'ChannelVolumesChanged',
        positionMs: 0,
        positionMeasuredAt: 0,
        playStatus: 1,
        songDuration: null,
      },
    });
    expect(
      p.speakers.useSpeakerStore
        .getState()
        .getChannels(QUAD)
        .map((c) => c.zoneId),
    ).toEqual([undefined, undefined, ZONE, ZONE]);

    // The zone's volume, as its record gave it, goes with the song.
    p.players.usePlayerStore.getState().setPlayerState(ZONE, { volume: 0.35 });
    await zonePlayer.load('s1', 1500.6, true);
    expect(
      page.shell
        .commands()
        .slice(-2)
        .map((c) => [c.cmd, c.args]),
    ).toEqual([
      [
        'load',
        {
          params: {
            zoneId: ZONE,
            deviceId: QUAD,
            songId: 's1',
            songSignedUrl: 'https://media.test/s1.mp3?Signature=x',
            songDuration: 200,
            positionMs: 1500,
            autoplay: true,
          },
        },
      ],
      ['set_volume', { params: { zoneId: ZONE, deviceId: QUAD, volume: 0.35 } }],
    ]);
    page.shell.emit('PLAYING', {
      zone_id: ZONE,
      device_id: QUAD,
      event: {
        playerId: ZONE,
        deviceId: QUAD,
        channelData: null,
        songId: 's1',
        playRequestId: 9,
        eventType: 'Playing',
        positionMs: 1500,
        positionMeasuredAt: 42,
        playStatus: 2,
        songDuration: 200_000,
      },
    });
    await settle();
    expect(events).toEqual([
      { type: 4, playRequestId: 9, positionMeasuredAt: 42, positionMs: 1500, songId: 's1', zoneId: ZONE },
    ]);
    expect(p.players.usePlayerStore.getState().getPlayerState(ZONE)).toMatchObject({
      status: 2,
      positionMs: 1500,
      songId: 's1',
    });
    // Advanced Mode: the system's now-playing display is left alone.
    expect(page.shell.commands().filter((c) => c.cmd.startsWith('set_now_playing'))).toEqual([]);

    await p.shellStore.stateStore.flush();
    const saved = page.shell.savedFiles.get('state-store.json')?.['speaker-store'] as {
      state: Record<string, unknown>;
      version: number;
    };
    expect(saved.version).toBe(0);
    expect(Object.keys(saved.state).sort()).toEqual([
      'channels',
      'connectedSpeakers',
      'defaultSpeaker',
      'defaultSpeakerId',
      'speakers',
    ]);
    expect(saved.state.connectedSpeakers).toEqual({ [ZONE]: [{ speakerId: QUAD, initialised: true }] });
  });

  it('a stored enabled channel switches Advanced Mode on at the next start', async () => {
    page.shell.savedFiles.set('state-store.json', {
      'speaker-store': {
        state: {
          defaultSpeakerId: '',
          speakers: { [QUAD]: quad() },
          channels: {
            [QUAD]: [
              { index: 0, volume: 1, enabled: false },
              { index: 1, volume: 1, enabled: true, zoneId: ZONE },
            ],
          },
          connectedSpeakers: {},
        },
        version: 0,
      },
    });
    const p = await loadPage();
    expect(p.settings.useSettingsStore.getState().advancedMode).toBe(false);
    const rule = p.provider.createModeRule({
      selectedZoneId: () => ZONE,
      selectedConnection: () => undefined,
      allConnections: () => [],
      connection: () => undefined,
    });
    rule.switchOnIfChannelsEnabled();
    expect(p.settings.useSettingsStore.getState().advancedMode).toBe(true);
    await rule.run();
    expect(p.speakers.useSpeakerStore.getState().getChannels(QUAD)[1]).toEqual({
      index: 1,
      volume: 1,
      enabled: true,
      zoneId: ZONE,
    });
    expect(page.shell.commands().map((c) => c.cmd)).toEqual(['clear_zone_players']);
  });

  it("the page's catalogue write keeps the status the native side wrote in between", async () => {
    const p = await loadPage();
    const file = () => page.shell.files.get('downloaded_songs.json')!;
    await p.downloaded.useDownloadedPlaylistsStore.getState().loadPlaylistDownload();
    // The native download manager marks another playlist while the page's
    // mirror still holds the older value.
    file().set('playlists', { p2: { id: 'p2', status: 'loading' } });
    await p.downloaded.useDownloadedPlaylistsStore
      .getState()
      .setPlaylistDownload({ id: 'p1', name: 'One', status: 'invoked' });
    expect(page.shell.savedFiles.get('downloaded_songs.json')).toEqual({
      playlists: { p2: { id: 'p2', status: 'loading' }, p1: { id: 'p1', name: 'One', status: 'invoked' } },
    });
    expect(await p.downloaded.catalogue.getPlaylistDownloadState('p2')).toBe('loading');
  });

  it('a failed subscription is logged and the other names still listen', async () => {
    page.shell.failures.set('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    const p = await loadPage();
    const zonePlayer = new p.player.NativeZonePlayer(
      {
        zoneId: ZONE,
        eventEmitter: new p.player.PlayerEventEmitter(),
        songCache: { getSongById: async () => undefined },
      },
      p.env.zonePlayerEnvironment(),
    );
    await zonePlayer.init();
    expect(page.shell.calls).toContainEqual({
      cmd: 'plugin:log|log',
      args: {
        message: 'Failed to subscribe to event: PLAY_REQUEST_ID_CHANGED Command plugin:event|listen not allowed by ACL',
        level: 5,
      },
    });
    expect(page.shell.calls.filter((c) => c.cmd === 'plugin:event|listen')).toHaveLength(
      Object.keys(ZonePlayerEventName).length,
    );
  });
});
