import { describe, expect, it } from 'vitest';
import { PlayStatus } from '../../shared/records';
import {
  DeviceStatus,
  deviceStatus,
  deviceStatusLabel,
  dragPositionMs,
  fillFraction,
  machineKind,
  orderedSpeakers,
  panelDevices,
  playBlockedForChannels,
  shouldOfferTakeOver,
  shownPositionMs,
  takeOverTitle,
} from './player-rules';
import { activeDevice } from '../../stores/deviceStore';

describe('shown position', () => {
  const at = 1_000_000;
  it.each([
    ['playing advances from its measuring time', PlayStatus.PLAYING, 10_000, at - 2_500, 180, 12_500],
    ['paused stands still', PlayStatus.PAUSED, 10_000, at - 2_500, 180, 10_000],
    ['stops at the duration', PlayStatus.PLAYING, 170_000, at - 60_000, 180, 180_000],
    ['an old measurement never passes the end', PlayStatus.PLAYING, 0, at - 900_000, 5, 5_000],
    ['unknown duration is not a limit', PlayStatus.PLAYING, 1_000, at - 1_000, 0, 2_000],
    ['no measuring time counts no advance', PlayStatus.PLAYING, 4_000, 0, 180, 4_000],
  ])('%s', (_, status, positionMs, positionMeasuredAt, durationInSeconds, shown) => {
    expect(shownPositionMs({ status, positionMs, positionMeasuredAt, durationInSeconds }, at)).toBe(shown);
  });

  it('a missing position counts as 0', () => {
    expect(shownPositionMs({ status: PlayStatus.STOPPED, positionMs: null }, at)).toBe(0);
  });
});

describe('progress fill and drag', () => {
  it.each([
    [0, 100, 0],
    [50_000, 100, 0.5],
    [200_000, 100, 1],
    [null, 100, 0],
    [10_000, 0, 0],
    [10_000, null, 0],
  ])('position %j of %j s fills %d', (position, duration, fraction) => {
    expect(fillFraction(position, duration)).toBe(fraction);
  });

  it.each([
    [100, 0],
    [150, 50_000],
    [200, 100_000],
    [90, 0],
    [260, 100_000],
  ])('pointer at x=%d seeks to %d ms', (x, ms) => {
    expect(dragPositionMs(x, { left: 100, width: 100 }, 100)).toBe(ms);
  });
});

describe('device status', () => {
  const now = 10_000_000;
  it.each([
    [true, now - 90_000, DeviceStatus.CONNECTED, 'Connected'],
    [true, now - 90_001, DeviceStatus.CONNECTED_OFFLINE, ''],
    [false, now - 90_000, DeviceStatus.ONLINE, ''],
    [false, now - 90_001, DeviceStatus.OFFLINE, 'Offline'],
    [false, undefined, DeviceStatus.ONLINE, ''],
    [true, undefined, DeviceStatus.CONNECTED, 'Connected'],
  ])('active %s, last message %j: %s', (isActive, last, status, label) => {
    const result = deviceStatus({ isActive, lastCommunicationStateUpdateId: last }, now);
    expect(result).toBe(status);
    expect(deviceStatusLabel(result)).toBe(label);
  });

  it.each([
    [true, DeviceStatus.CONNECTED],
    [false, DeviceStatus.ONLINE],
  ])('this program, its channel up, is never offline to itself (active %s)', (isActive, status) => {
    expect(deviceStatus({ isActive, lastCommunicationStateUpdateId: now - 5 * 60_000 }, now, true)).toBe(status);
  });
});

describe('device lists', () => {
  const d = (deviceId: string, isActive: boolean, version = 1) => ({ deviceId, isActive, version });

  it('the active device is the active one with the highest version', () => {
    const record = (deviceId: string, isActive: boolean, version: number) => ({
      ...d(deviceId, isActive, version),
      name: deviceId,
      volume: 1,
    });
    expect(activeDevice([record('a', true, 5), record('b', true, 9), record('c', false, 20)])?.deviceId).toBe('b');
    expect(activeDevice([record('a', false, 1)])).toBeUndefined();
  });

  it('lists this device first, then active, then inactive, in received order', () => {
    const list = panelDevices(d('me', false), [
      d('x', false),
      d('me', false),
      d('y', true),
      d('z', false),
      d('w', true),
    ]);
    expect(list.map((device) => device.deviceId)).toEqual(['me', 'y', 'w', 'x', 'z']);
  });

  it('lists nothing when there are no devices', () => {
    expect(panelDevices(undefined, [])).toEqual([]);
  });

  it('puts the default speaker first and sorts the rest by name', () => {
    const s = (device_name: string) => ({ device: { device_name } });
    const names = (list: { device: { device_name: string } }[]) => list.map((x) => x.device.device_name);
    const reported = [s('Zeta'), s('Default Speaker'), s('Alpha')];
    expect(names(orderedSpeakers(reported, false))).toEqual(['Default Speaker', 'Alpha', 'Zeta']);
    expect(names(orderedSpeakers(reported, true))).toEqual(['Default Speaker', 'Zeta', 'Alpha']);
  });
});

describe('play in Advanced Mode', () => {
  const channels = {
    sp1: [{ enabled: false }, { enabled: true, zoneId: 'other' }],
  };
  it.each([
    ['simple mode never blocks', false, true, channels, false],
    ['another device plays the zone', true, false, channels, false],
    ['no channel of this zone', true, true, channels, true],
    ['no speakers at all', true, true, {}, true],
    ['a channel of this zone', true, true, { sp2: [{ enabled: true, zoneId: 'zone-1' }] }, false],
    ['a disabled channel of this zone', true, true, { sp2: [{ enabled: false, zoneId: 'zone-1' }] }, true],
  ])('%s', (_, advanced, activeHere, byspeaker, blocked) => {
    expect(playBlockedForChannels(advanced, activeHere, byspeaker, 'zone-1')).toBe(blocked);
  });
});

describe('take-over dialog', () => {
  it.each([
    ['Lobby', 2, 'Lobby is streaming from'],
    ['Lobby', 1, 'You are listening on'],
  ])('zone %s of %d zones: "%s"', (name, count, title) => {
    expect(takeOverTitle(name, count)).toBe(title);
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15', 'device'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Mobile/15E148', 'phone'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36', 'phone'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'tablet'],
    ['Mozilla/5.0 (Linux; Android 14; SM-X910) Safari/537.36', 'tablet'],
  ])('%s is a %s', (ua, kind) => {
    expect(machineKind(ua)).toBe(kind);
  });

  const base = {
    zoneId: 'z1',
    activeDeviceId: 'other',
    thisDeviceId: 'me',
    onZonesPage: false,
    shownForZone: undefined,
  };
  it.each([
    ['another device is active', base, true],
    ['already shown for this zone', { ...base, shownForZone: 'z1' }, false],
    ['shown for the previous zone only', { ...base, shownForZone: 'z0' }, true],
    ['this device is active', { ...base, activeDeviceId: 'me' }, false],
    ['no active device', { ...base, activeDeviceId: undefined }, false],
    ['on the zones page', { ...base, onZonesPage: true }, false],
  ])('%s', (_, input, offered) => {
    expect(shouldOfferTakeOver(input)).toBe(offered);
  });
});
