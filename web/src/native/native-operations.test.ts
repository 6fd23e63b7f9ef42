import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Catalogue } from './catalogue';
import { ModeRule, type ModeConnection } from './mode-rule';
import { NativeOperations } from './native-operations';
import { FakeProviderNative, MemoryFile, MemorySpeakerStore, speaker } from '../testing/provider-fakes';
import { type ChannelRecord, mergeChannelVolumes, rebuildSpeakers, emptySpeakerData } from './speaker-records';

const QUAD = 'quad';
const STEREO = 'stereo';
const DEFAULT = 'default-velmora-output-device';

function setup(advanced = true) {
  const native = new FakeProviderNative();
  const speakers = new MemorySpeakerStore();
  const file = new MemoryFile();
  const connected: [string, string][] = [];
  const removed: [string, string][] = [];
  const env = {
    native,
    speakers,
    catalogue: new Catalogue(async () => file),
    advanced,
    isAdvancedMode: () => env.advanced,
    connectSpeakerToPlayer: async (zoneId: string, deviceId: string) => {
      connected.push([zoneId, deviceId]);
    },
    removeSpeakerFromZone: (zoneId: string, deviceId: string) => {
      removed.push([zoneId, deviceId]);
    },
    loadDownloadedPlaylists: async () => undefined,
  };
  return { native, speakers, file, connected, removed, env, ops: new NativeOperations(env) };
}

function channels(...rows: [number, number, boolean, string?][]): ChannelRecord[] {
  return rows.map(([index, volume, enabled, zoneId]) => ({ index, volume, enabled, zoneId }));
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('channel-volume merge', () => {
  const stored = channels([0, 1, true, 'z2'], [1, 1, false], [2, 0.5, true, 'z1'], [3, 1, false]);
  it.each([
    [
      'enabling free channels takes them for the zone',
      [
        [0.2, true],
        [0.3, true],
        [0.4, true],
        [0.9, true],
      ],
      channels([0, 1, true, 'z2'], [1, 0.3, true, 'z1'], [2, 0.4, true, 'z1'], [3, 0.9, true, 'z1']),
    ],
    [
      'a channel the zone held and the report disables is released',
      [
        [1, false],
        [1, false],
        [0.7, false],
        [1, false],
      ],
      channels([0, 1, true, 'z2'], [1, 1, false], [2, 0.7, false, undefined], [3, 1, false]),
    ],
    [
      'free channels the report leaves disabled stay as they are',
      [
        [1, false],
        [0.1, false],
        [0.5, true],
        [0.1, false],
      ],
      stored,
    ],
    ['a report with fewer entries than records changes nothing', [[1, true]], stored],
  ])('%s', (_label, entries, expected) => {
    const data = (entries as [number, boolean][]).map(([volume, enabled]) => ({ volume, enabled }));
    expect(mergeChannelVolumes(stored, 'z1', data)).toEqual(expected);
  });

  it('a device with no stored records changes nothing', () => {
    expect(mergeChannelVolumes(undefined, 'z1', [{ volume: 1, enabled: true }])).toBeUndefined();
    expect(mergeChannelVolumes([], 'z1', [{ volume: 1, enabled: true }])).toEqual([]);
  });
});

describe('loading speakers', () => {
  it.each([
    [
      'a device no longer reported loses its records',
      { gone: [speaker('gone', 2), channels([0, 1, true, 'z'])] },
      [],
      {},
    ],
    [
      'a device with more channels gets fresh records for the extra ones',
      { [QUAD]: [speaker(QUAD, 2, 0.3), channels([0, 0.5, true, 'z1'], [1, 1, false])] },
      [speaker(QUAD, 4, 0.9)],
      { [QUAD]: [0.3, channels([0, 0.5, true, 'z1'], [1, 1, false], [2, 1, false], [3, 1, false])] },
    ],
    [
      'a new device takes the native volume',
      {},
      [speaker(STEREO, 2, 0.8)],
      { [STEREO]: [0.8, channels([0, 1, false], [1, 1, false])] },
    ],
  ])('%s', async (_label, storedDevices, answered, expected) => {
    const { native, speakers, ops } = setup();
    for (const [id, [sp, ch]] of Object.entries(
      storedDevices as Record<string, [ReturnType<typeof speaker>, ChannelRecord[]]>,
    )) {
      speakers.data.speakers[id] = sp;
      speakers.data.channels[id] = ch;
    }
    native.speakers = answered as ReturnType<typeof speaker>[];
    await ops.loadSpeakers();
    const got = Object.fromEntries(
      Object.entries(speakers.data.speakers).map(([id, s]) => [id, [s.volume, speakers.data.channels[id]]]),
    );
    expect(got).toEqual(expected);
    expect(speakers.data.defaultSpeakerId).toBe(DEFAULT);
    expect(native.calls.map((c) => c[0])).toEqual(['get_speakers', 'get_default_speaker']);
  });

  it('keeps a stored default speaker and leaves the store unchanged on failure', async () => {
    const stored = { device: { id: 'old', host_id: 'PulseAudio', device_name: 'Old', channels: 2 }, volume: 0.1 };
    const result = rebuildSpeakers({ ...emptySpeakerData(), defaultSpeaker: stored }, [], speaker(DEFAULT, 2));
    expect(result.defaultSpeaker).toBe(stored);
    expect(result.defaultSpeakerId).toBe(DEFAULT);
    const { native, speakers, ops } = setup();
    native.failing.set('get_default_speaker', 'channel closed');
    const before = speakers.data;
    await ops.loadSpeakers();
    expect(speakers.data).toBe(before);
    expect(console.error).toHaveBeenCalledWith('Failed to load speakers:', 'channel closed');
  });
});

describe('connecting and disconnecting channels', () => {
  function known(s: ReturnType<typeof setup>, records: ChannelRecord[]) {
    s.speakers.data.speakers[QUAD] = speaker(QUAD, 4);
    s.speakers.data.channels[QUAD] = records;
  }

  it('a new speaker: init_player first, then each channel in order, then the zone player', async () => {
    const s = setup();
    await s.ops.connectChannel('z1', speaker(QUAD, 4), [2, 3], true);
    expect(s.native.calls).toEqual([
      ['init_player', 'z1', QUAD, [2, 3], true],
      ['enable_channel', 'z1', QUAD, 2],
      ['enable_channel', 'z1', QUAD, 3],
    ]);
    expect(s.speakers.data.connectedSpeakers).toEqual({ z1: [{ speakerId: QUAD, initialised: true }] });
    expect(s.connected).toEqual([['z1', QUAD]]);
  });

  it.each([
    ['a speaker already initialised sends no init_player', true, [2], [['enable_channel', 'z1', QUAD, 2]], 1],
    ['no speaker: nothing', undefined, [2], [], 0],
    ['an empty channel list in Advanced Mode: nothing', false, [], [], 0],
  ])('%s', async (_label, initialised, list, calls, connects) => {
    const s = setup();
    if (initialised) s.speakers.data.connectedSpeakers = { z1: [{ speakerId: QUAD, initialised: true }] };
    await s.ops.connectChannel('z1', initialised === undefined ? undefined : speaker(QUAD, 4), list, true);
    expect(s.native.calls).toEqual(calls);
    expect(s.connected).toHaveLength(connects);
  });

  it('Simple Mode enables no channel', async () => {
    const s = setup(false);
    await s.ops.connectChannel('z1', speaker(DEFAULT, 2), [], false);
    expect(s.native.calls).toEqual([['init_player', 'z1', DEFAULT, [], false]]);
  });

  it.each([
    [
      'the last enabled channel removes the speaker from the zone',
      channels([0, 1, false], [1, 1, false], [2, 1, true, 'z1'], [3, 1, false]),
      true,
    ],
    [
      'one of two enabled channels leaves the speaker connected',
      channels([0, 1, false], [1, 1, false], [2, 1, true, 'z1'], [3, 1, true, 'z1']),
      false,
    ],
    [
      'a channel of another zone still enabled leaves the speaker connected',
      channels([0, 1, true, 'z2'], [1, 1, false], [2, 1, true, 'z1'], [3, 1, false]),
      false,
    ],
  ])('disconnecting: %s', async (_label, records, removes) => {
    const s = setup();
    known(s, records);
    s.speakers.data.connectedSpeakers = { z1: [{ speakerId: QUAD, initialised: true }] };
    await s.ops.disconnectChannel('z1', QUAD, 2);
    expect(s.native.calls).toEqual([['disable_channel', 'z1', QUAD, 2]]);
    expect(s.removed).toEqual(removes ? [['z1', QUAD]] : []);
    expect(s.speakers.data.connectedSpeakers.z1).toEqual(removes ? [] : [{ speakerId: QUAD, initialised: true }]);
  });

  it('disconnecting a channel of an unknown speaker sends nothing', async () => {
    const s = setup();
    await s.ops.disconnectChannel('z1', 'nowhere', 0);
    expect(s.native.calls).toEqual([]);
  });
});

describe('volumes', () => {
  it('a speaker volume of 0 goes to every channel a zone holds and shows on every record', async () => {
    const s = setup();
    s.speakers.data.speakers[QUAD] = speaker(QUAD, 4, 0.8);
    s.speakers.data.channels[QUAD] = channels([0, 1, true, 'z2'], [1, 1, false], [2, 0.5, true, 'z1'], [3, 1, true]);
    await s.ops.setSpeakerVolume(speaker(QUAD, 4), 0);
    expect(s.native.calls).toEqual([
      ['set_channel_volume', 'z2', QUAD, 0, 0],
      ['set_channel_volume', 'z1', QUAD, 2, 0],
    ]);
    expect(s.speakers.data.channels[QUAD].map((c) => c.volume)).toEqual([0, 0, 0, 0]);
    expect(s.speakers.data.speakers[QUAD].volume).toBe(0);
  });

  it('a speaker with no enabled channel keeps its own volume', async () => {
    const s = setup();
    s.speakers.data.speakers[QUAD] = speaker(QUAD, 2, 0.8);
    s.speakers.data.channels[QUAD] = channels([0, 1, false], [1, 1, false]);
    await s.ops.setSpeakerVolume(speaker(QUAD, 2), 0.2);
    expect(s.native.calls).toEqual([]);
    expect(s.speakers.data.speakers[QUAD].volume).toBe(0.8);
    expect(s.speakers.data.channels[QUAD].map((c) => c.volume)).toEqual([0.2, 0.2]);
  });

  it('a channel volume is stored only after the native side took it', async () => {
    const s = setup();
    s.speakers.data.channels[QUAD] = channels([0, 1, true, 'z1']);
    s.native.failing.set('set_channel_volume', 'Failed to send command: channel closed');
    await expect(s.ops.setChannelVolume('z1', QUAD, 0, 0.4)).rejects.toBe('Failed to send command: channel closed');
    expect(s.speakers.data.channels[QUAD][0].volume).toBe(1);
    s.native.failing.clear();
    await s.ops.setChannelVolume('z1', QUAD, 0, 0.4);
    expect(s.speakers.data.channels[QUAD][0].volume).toBe(0.4);
  });
});

describe('initialise after a start', () => {
  it.each([
    [
      'Advanced Mode re-creates zones with their channels and skips unknown speakers and zones without channels',
      true,
      [['init_player', 'z1', QUAD, [2, 3], true]],
    ],
    [
      'Simple Mode re-creates every known record, with or without channels',
      false,
      [
        ['init_player', 'z1', QUAD, [2, 3], false],
        ['init_player', 'z2', QUAD, [], false],
      ],
    ],
  ])('%s', async (_label, advanced, expected) => {
    const s = setup(advanced);
    s.speakers.data.speakers[QUAD] = speaker(QUAD, 4);
    s.speakers.data.channels[QUAD] = channels([0, 1, false], [1, 1, false], [2, 1, true, 'z1'], [3, 1, true, 'z1']);
    s.speakers.data.connectedSpeakers = {
      z1: [
        { speakerId: QUAD, initialised: false },
        { speakerId: 'gone', initialised: false },
      ],
      z2: [{ speakerId: QUAD, initialised: false }],
    };
    await s.ops.initialise();
    expect(s.native.calls).toEqual(expected);
  });
});

class FakeConnection implements ModeConnection {
  log: string[];
  player: { pause: () => void };
  constructor(
    readonly zoneId: string,
    log: string[],
  ) {
    this.log = log;
    this.player = { pause: () => this.log.push(`${zoneId}:pause`) };
  }
  setActivateOnConnect(flag: boolean) {
    this.log.push(`${this.zoneId}:onConnect=${flag}`);
  }
  setActivateOnPlay(flag: boolean) {
    this.log.push(`${this.zoneId}:onPlay=${flag}`);
  }
  clearPlayerSpeakers() {
    this.log.push(`${this.zoneId}:clearSpeakers`);
  }
  disconnect() {
    this.log.push(`${this.zoneId}:disconnect`);
  }
  deactivate() {
    this.log.push(`${this.zoneId}:deactivate`);
  }
}

describe('Simple and Advanced Mode', () => {
  function modeSetup(advanced: boolean, channelRecords: ChannelRecord[]) {
    const s = setup(advanced);
    s.speakers.data.defaultSpeakerId = DEFAULT;
    s.speakers.data.speakers = { [DEFAULT]: speaker(DEFAULT, 2), [QUAD]: speaker(QUAD, 4) };
    s.speakers.data.channels = { [QUAD]: channelRecords };
    s.speakers.data.connectedSpeakers = { z1: [{ speakerId: QUAD, initialised: true }] };
    const log: string[] = [];
    const connections = new Map(['z1', 'z2'].map((z) => [z, new FakeConnection(z, log)]));
    const state = { selected: 'z1', active: new Set(['z1', 'z2']) };
    const rule = new ModeRule({
      speakers: s.speakers,
      clearZonePlayers: async () => {
        log.push('clear_zone_players');
      },
      isAdvancedMode: () => s.env.advanced,
      setAdvancedMode: (flag) => {
        s.env.advanced = flag;
      },
      selectedZoneId: () => state.selected,
      selectedConnection: () => connections.get(state.selected),
      allConnections: () => [...connections.values()],
      connection: (zoneId) => connections.get(zoneId),
      isActiveHere: (zoneId) => state.active.has(zoneId),
      connectChannel: async (zoneId, sp, list, adv) => {
        log.push(`connectChannel:${zoneId}:${sp.device.id}:${JSON.stringify(list)}:${adv}`);
      },
    });
    return { s, log, rule, state };
  }

  it('a stored enabled channel turns Advanced Mode on and the first run keeps the stored assignments', async () => {
    const stored = channels([0, 1, false], [1, 1, false], [2, 0.5, true, 'z1'], [3, 1, true, 'z1']);
    const { s, log, rule } = modeSetup(false, stored);
    rule.switchOnIfChannelsEnabled();
    expect(s.env.advanced).toBe(true);
    await rule.run();
    expect(s.speakers.data.channels[QUAD]).toEqual(stored);
    expect(s.speakers.data.connectedSpeakers.z1).toEqual([{ speakerId: QUAD, initialised: false }]);
    expect(log).toEqual(['clear_zone_players', 'z1:onConnect=true', 'z1:onPlay=false', 'z1:clearSpeakers', 'z1:pause']);
    await rule.run();
    expect(log).toHaveLength(5);
  });

  it('no enabled channel leaves Simple Mode; entering Advanced Mode later resets the channels', async () => {
    const { s, log, rule } = modeSetup(false, channels([0, 1, false], [1, 1, false], [2, 1, false], [3, 1, false]));
    rule.switchOnIfChannelsEnabled();
    expect(s.env.advanced).toBe(false);
    await rule.run();
    expect(log).toEqual(['clear_zone_players', `connectChannel:z1:${DEFAULT}:[]:false`]);
    s.speakers.data.channels[QUAD][1] = { index: 1, volume: 1, enabled: true, zoneId: 'z2' };
    s.env.advanced = true;
    await rule.run();
    expect(s.speakers.data.channels[QUAD].every((c) => !c.enabled && c.zoneId === undefined)).toBe(true);
  });

  it('leaving Advanced Mode disconnects every zone but the selected one, which plays on the default speaker', async () => {
    const { s, log, rule } = modeSetup(
      true,
      channels([0, 1, true, 'z1'], [1, 1, true, 'z2'], [2, 1, false], [3, 1, false]),
    );
    await rule.run();
    log.length = 0;
    s.env.advanced = false;
    await rule.run();
    expect(log).toEqual([
      'clear_zone_players',
      'z1:onPlay=true',
      'z1:onConnect=false',
      'z1:pause',
      'z1:clearSpeakers',
      'z1:deactivate',
      'z2:onPlay=true',
      'z2:onConnect=false',
      'z2:pause',
      'z2:clearSpeakers',
      'z2:disconnect',
      `connectChannel:z1:${DEFAULT}:[]:false`,
    ]);
    expect(s.speakers.data.channels[QUAD].some((c) => c.enabled)).toBe(false);
  });

  it('in Simple Mode another selected zone disconnects the previous one', async () => {
    const { log, rule, state } = modeSetup(false, []);
    await rule.run();
    state.selected = 'z2';
    state.active = new Set(['z2']);
    log.length = 0;
    await rule.run();
    expect(log).toEqual([
      'clear_zone_players',
      'z1:clearSpeakers',
      'z1:disconnect',
      `connectChannel:z2:${DEFAULT}:[]:false`,
    ]);
  });

  it.each([
    ['a change of the speaker list alone leaves the playing zone alone', () => undefined, []],
    [
      'another default speaker routes the zone again',
      (s: ReturnType<typeof setup>) => {
        s.speakers.data.speakers[STEREO] = speaker(STEREO, 2);
        s.speakers.data.defaultSpeakerId = STEREO;
      },
      ['clear_zone_players', `connectChannel:z1:${STEREO}:[]:false`],
    ],
  ] as const)('in Simple Mode %s', async (_label, change, expected) => {
    const { s, log, rule } = modeSetup(false, []);
    await rule.run();
    log.length = 0;
    change(s);
    await rule.run();
    expect(log).toEqual(expected);
  });

  it('Simple Mode without the default speaker does nothing', async () => {
    const { s, log, rule } = modeSetup(false, []);
    delete s.speakers.data.speakers[DEFAULT];
    await rule.run();
    expect(log).toEqual([]);
  });
});
