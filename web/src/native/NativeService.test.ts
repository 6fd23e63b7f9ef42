import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installShellStandIn, removeShellStandIn, type ShellStandIn } from '../testing/shellStandIn';
import { NativeService } from './NativeService';
import { NativeCommand, OSMediaControlEvent, ZonePlayerEventName } from './commands';
import { subscribeEach, unsubscribeEach } from './events';
import { recordLogLines } from '../testing/logLines';

let shell: ShellStandIn;
beforeEach(() => {
  shell = installShellStandIn();
});
afterEach(() => removeShellStandIn());

const speaker = {
  device: { id: '1', host_id: 'ALSA', rodio_device_index: 0, rodio_device_name: 'a', device_name: 'a', channels: 2 },
  volume: 1,
};

// method call -> the one command it sends and the argument that crosses
const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['getSpeakers', () => NativeService.getSpeakers(), 'get_speakers', {}],
  ['getDefaultSpeaker', () => NativeService.getDefaultSpeaker(), 'get_default_speaker', {}],
  ['clearZonePlayers', () => NativeService.clearZonePlayers(), 'clear_zone_players', {}],
  [
    'initPlayer',
    () => NativeService.initPlayer('z', 'd', [0, 1], true),
    'init_player',
    { params: { zoneId: 'z', deviceId: 'd', channels: [0, 1], isAdvancedMode: true } },
  ],
  [
    'enableChannel',
    () => NativeService.enableChannel('z', 'd', 3),
    'enable_channel',
    { params: { zoneId: 'z', deviceId: 'd', channel: 3 } },
  ],
  [
    'disableChannel',
    () => NativeService.disableChannel('z', 'd', 2),
    'disable_channel',
    { params: { zoneId: 'z', deviceId: 'd', channel: 2 } },
  ],
  [
    'load with floors',
    () => NativeService.load('z', 'd', 's', 'https://x/s.mp3?Expires=1', 245.9, 1234.7, true),
    'load',
    {
      params: {
        zoneId: 'z',
        deviceId: 'd',
        songId: 's',
        songSignedUrl: 'https://x/s.mp3?Expires=1',
        songDuration: 245,
        positionMs: 1234,
        autoplay: true,
      },
    },
  ],
  [
    'load without url or duration',
    () => NativeService.load('z', 'd', 's', undefined, undefined, 0, false),
    'load',
    { params: { zoneId: 'z', deviceId: 'd', songId: 's', positionMs: 0, autoplay: false } },
  ],
  ['play', () => NativeService.play('z', 'd'), 'play', { params: { zoneId: 'z', deviceId: 'd' } }],
  [
    'seek floors',
    () => NativeService.seek('z', 'd', 999.99),
    'seek',
    { params: { zoneId: 'z', deviceId: 'd', positionMs: 999 } },
  ],
  ['pause', () => NativeService.pause('z', 'd'), 'pause', { params: { zoneId: 'z', deviceId: 'd' } }],
  ['stop', () => NativeService.stop('z', 'd'), 'stop', { params: { zoneId: 'z', deviceId: 'd' } }],
  [
    'setChannelVolume',
    () => NativeService.setChannelVolume('z', 'd', 1, 0.5),
    'set_channel_volume',
    { params: { zoneId: 'z', channel: 1, deviceId: 'd', volume: 0.5 } },
  ],
  [
    'setZoneVolume',
    () => NativeService.setZoneVolume('z', 'd', 0.25),
    'set_volume',
    { params: { zoneId: 'z', deviceId: 'd', volume: 0.25 } },
  ],
  ['getVolume', () => NativeService.getVolume('z', 'd'), 'get_volume', { params: { zoneId: 'z', deviceId: 'd' } }],
  [
    'downloadSongs',
    () => NativeService.downloadSongs([{ id: 's', signedUrl: 'u', duration: 180 }], { id: 'p' }),
    'download_songs',
    { params: { playlist: { id: 'p' }, songs: [{ id: 's', signedUrl: 'u', duration: 180 }] } },
  ],
  [
    'deleteSongs',
    () => NativeService.deleteSongs([{ id: 's' }], { id: 'p' }, true),
    'delete_songs',
    { params: { playlist: { id: 'p' }, songs: [{ id: 's' }], isPartialDeletion: true } },
  ],
  [
    'setSentryUser takes three members',
    () => NativeService.setSentryUser({ id: 'u', email: 'a@b', accountId: 'acc', extra: 'x' } as never),
    'set_sentry_user',
    { params: { id: 'u', email: 'a@b', accountId: 'acc' } },
  ],
  [
    'setNowPlayingMetadata',
    () =>
      NativeService.setNowPlayingMetadata({
        title: 't',
        artist: 'a',
        album: 'b',
        artwork: 'https://i',
        duration: 180000,
      }),
    'set_now_playing_metadata',
    { params: { metadata: { title: 't', artist: 'a', album: 'b', artwork: 'https://i', duration: 180000 } } },
  ],
  [
    'setNowPlayingMetadata without artwork',
    () => NativeService.setNowPlayingMetadata({ title: 't', artist: 'a', album: 'b', artwork: undefined }),
    'set_now_playing_metadata',
    { params: { metadata: { title: 't', artist: 'a', album: 'b' } } },
  ],
  [
    'setNowPlayingVolume',
    () => NativeService.setNowPlayingVolume(0.7),
    'set_now_playing_volume',
    { params: { volume: 0.7 } },
  ],
  [
    'setNowPlayingPlaybackStatus',
    () => NativeService.setNowPlayingPlaybackStatus({ play_status: 2, position_ms: 5000 }),
    'set_now_playing_playback_status',
    { params: { status: { play_status: 2, position_ms: 5000 } } },
  ],
  [
    'setNowPlayingPlaybackStatus without position',
    () => NativeService.setNowPlayingPlaybackStatus({ play_status: 1, position_ms: undefined }),
    'set_now_playing_playback_status',
    { params: { status: { play_status: 1 } } },
  ],
];

describe('NativeService', () => {
  it.each(table)('%s sends one command with its argument', async (_name, call, command, args) => {
    await call();
    expect(shell.calls).toEqual([{ cmd: command, args }]);
  });

  it('names each command the native side has, and one it does not', () => {
    const sent = new Set(table.map(([, , command]) => command));
    expect(Object.values(NativeCommand).filter((name) => !sent.has(name))).toEqual([
      'clear_storage',
      'get_storage_usage',
      'zone_changed',
    ]);
    expect(Object.keys(NativeCommand)).toHaveLength(23);
  });

  it('leaves absent values out of the record itself, not only out of the JSON', async () => {
    const invoke = vi.spyOn(window.__VELMORA_IPC__!, 'invoke');
    await NativeService.load('z', 'd', 's', undefined, undefined, 10, true);
    const params = (invoke.mock.calls[0][1] as { params: Record<string, unknown> }).params;
    expect(Object.keys(params).sort()).toEqual(['autoplay', 'deviceId', 'positionMs', 'songId', 'zoneId']);
  });

  it('hands answers back unchanged', async () => {
    shell.answers.set('get_speakers', [speaker]);
    shell.answers.set('pause', 61234);
    shell.answers.set('get_volume', 0);
    await expect(NativeService.getSpeakers()).resolves.toEqual([speaker]);
    await expect(NativeService.pause('z', 'd')).resolves.toBe(61234);
    await expect(NativeService.getVolume('z', 'missing')).resolves.toBe(0);
  });

  it('passes rejections on unchanged', async () => {
    shell.failures.set('play', 'Failed to send command: channel closed');
    shell.failures.set('delete_songs', 'Could not delete song s');
    await expect(NativeService.play('z', 'd')).rejects.toBe('Failed to send command: channel closed');
    await expect(NativeService.deleteSongs([{ id: 's' }], { id: 'p' }, false)).rejects.toBe('Could not delete song s');
  });

  it('logs a failed channel volume once with its prefix and rejects with the same error', async () => {
    const lines = recordLogLines();
    shell.failures.set('set_channel_volume', 'Failed to send command: channel closed');
    await expect(NativeService.setChannelVolume('z', 'd', 0, 1)).rejects.toBe('Failed to send command: channel closed');
    expect(lines).toEqual(['NativeService: Failed to set channel volume: Failed to send command: channel closed']);
  });
});

describe('event listening', () => {
  it('registers names in table order, one after another, and keeps listening past a failed one', async () => {
    const lines = recordLogLines();
    const names = Object.values(ZonePlayerEventName);
    let failOnce = true;
    const ipc = window.__VELMORA_IPC__!;
    const real = ipc.invoke.bind(ipc);
    const order: string[] = [];
    vi.spyOn(ipc, 'invoke').mockImplementation((cmd, args) => {
      const name = (args as { event: string }).event;
      order.push(name);
      if (name === 'PAUSED' && failOnce) {
        failOnce = false;
        return Promise.reject('Command plugin:event|listen not allowed by ACL');
      }
      return real(cmd, args);
    });
    const seen: [string, unknown][] = [];
    const subscriptions = await subscribeEach(
      names,
      (name) => (event) => seen.push([name, event.payload]),
      'Failed to subscribe to event: ',
    );
    expect(order).toEqual(names);
    expect(subscriptions.map((s) => s.name)).toEqual(names.filter((n) => n !== 'PAUSED'));
    expect(lines).toContain('Failed to subscribe to event: PAUSED Command plugin:event|listen not allowed by ACL');

    shell.emit('PLAYING', { zone_id: 'z', device_id: 'd', event: { playStatus: 2 } });
    shell.emit('PAUSED', { zone_id: 'z' });
    expect(seen).toEqual([['PLAYING', { zone_id: 'z', device_id: 'd', event: { playStatus: 2 } }]]);

    await unsubscribeEach(subscriptions, () => undefined);
    shell.emit('PLAYING', {});
    expect(seen).toHaveLength(1);
  });

  it('hands a null seek step through as a present null member', async () => {
    const seen: unknown[] = [];
    await subscribeEach(
      Object.values(OSMediaControlEvent),
      () => (event) => seen.push(event.payload),
      'Failed to subscribe to OSMediaControlEvent: ',
    );
    shell.emit('os-media-controls-seek-forward', { SeekForward: null });
    expect(seen).toEqual([{ SeekForward: null }]);
    expect(Object.prototype.hasOwnProperty.call(seen[0], 'SeekForward')).toBe(true);
  });

  it('reports each listener that could not stop and goes on with the others', async () => {
    const stopped: string[] = [];
    const failures: string[] = [];
    await unsubscribeEach(
      [
        { name: 'A', unlisten: () => Promise.reject('gone') },
        { name: 'B', unlisten: async () => void stopped.push('B') },
      ],
      (name, error) => failures.push(`${name}: ${String(error)}`),
    );
    expect(stopped).toEqual(['B']);
    expect(failures).toEqual(['A: gone']);
  });
});
