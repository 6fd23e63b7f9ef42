import { describe, expect, it } from 'vitest';
import { DeviceType, PlayStatus, QueueItemType, RepeatMode, SongProgress, type DeviceState } from '../shared/records';
import {
  baseName,
  chooseNext,
  choosePrevious,
  clampIndex,
  contextFirst,
  currentPositionMs,
  keepInPlace,
  pickMilestone,
  removeItem,
  renameOnClash,
  shuffled,
  silentDeviceIds,
} from './zone-rules';

const { OFF, QUEUE, SONG } = RepeatMode;
const items = (...ids: string[]) => ids.map((id) => ({ id, type: QueueItemType.SONG }));

describe('clampIndex', () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [-1, 3, 0],
    [3, 3, 2],
    [1, 3, 1],
  ])('index %i in a queue of %i gives %i', (index, length, expected) => {
    expect(clampIndex(index, length)).toBe(expected);
  });
});

describe('chooseNext', () => {
  it.each([
    ['empty queue', 0, 0, QUEUE, undefined, null],
    ['middle, repeat off', 4, 1, OFF, undefined, { index: 2, isRepeat: false }],
    ['last, repeat off stops', 4, 3, OFF, undefined, null],
    ['last, repeat queue wraps', 4, 3, QUEUE, undefined, { index: 0, isRepeat: false }],
    ['repeat song replays', 4, 2, SONG, undefined, { index: 2, isRepeat: true }],
    ['index -1 plays the first', 4, -1, OFF, undefined, { index: 0, isRepeat: false }],
    ['removed at 0 plays the new first item', 3, 0, OFF, 0, { index: 0, isRepeat: false }],
    ['removed at 2 plays what now stands at 2', 4, 1, QUEUE, 2, { index: 2, isRepeat: false }],
    ['removed as last, repeat off stops', 3, 2, OFF, 3, null],
    ['removed as last, repeat queue wraps', 3, 2, QUEUE, 3, { index: 0, isRepeat: false }],
    ['removed under repeat song moves on', 3, 0, SONG, 1, { index: 1, isRepeat: false }],
  ])('%s', (_name, length, index, repeat, removedAt, expected) => {
    expect(chooseNext(length, index, repeat, removedAt)).toEqual(expected);
  });
});

describe('choosePrevious', () => {
  it.each([
    ['empty queue', 0, 0, QUEUE, null],
    ['middle', 4, 2, OFF, { index: 1, isRepeat: false }],
    ['first, repeat off replays', 4, 0, OFF, { index: 0, isRepeat: true }],
    ['first, repeat queue goes to the last', 4, 0, QUEUE, { index: 3, isRepeat: false }],
    ['repeat song replays', 4, 2, SONG, { index: 2, isRepeat: true }],
  ])('%s', (_name, length, index, repeat, expected) => {
    expect(choosePrevious(length, index, repeat)).toEqual(expected);
  });
});

describe('removeItem', () => {
  it.each([
    ['before the current item', 1, 3, 2],
    ['the current item', 3, 3, 3],
    ['after the current item', 4, 3, 3],
    ['the last item while current', 4, 4, 3],
  ])('%s', (_name, at, current, expectedIndex) => {
    const result = removeItem(items('a', 'b', 'c', 'd', 'e'), at, current);
    expect(result.queue).toHaveLength(4);
    expect(result.index).toBe(expectedIndex);
  });
});

describe('shuffle orders', () => {
  it('is a permutation of a copy, made by the random source', () => {
    const list = [1, 2, 3, 4, 5, 6];
    const out = shuffled(list, () => 0);
    expect(list).toEqual([1, 2, 3, 4, 5, 6]);
    expect(out).toEqual([2, 3, 4, 5, 6, 1]);
    expect([...out].sort()).toEqual(list);
  });

  it('keeps the current item at its place', () => {
    const queue = items('a', 'b', 'c', 'd', 'e', 'f');
    for (let seed = 0; seed < 20; seed++) {
      let x = seed + 1;
      const random = () => ((x = (x * 16807) % 2147483647) - 1) / 2147483646;
      const order = keepInPlace(shuffled(queue, random), queue[3], 3)!;
      expect(order[3].id).toBe('d');
      expect(order.map((item) => item.id).sort()).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    }
  });

  it('answers null when the current item is missing', () => {
    expect(keepInPlace(items('a', 'b'), { id: 'z', type: QueueItemType.SONG }, 0)).toBeNull();
  });

  it('puts the context songs first in their shuffled order and added songs last', () => {
    const order = contextFirst(items('c', 'x', 'a', 'y', 'b'), new Set(['a', 'b', 'c']));
    expect(order.map((item) => item.id)).toEqual(['c', 'a', 'b', 'x', 'y']);
  });
});

describe('currentPositionMs', () => {
  it.each([
    ['playing advances', PlayStatus.PLAYING, 1000, 50_000, 53_000, 4000],
    ['paused stands still', PlayStatus.PAUSED, 1000, 50_000, 53_000, 1000],
    ['playing without a measuring time stands still', PlayStatus.PLAYING, 1000, 0, 53_000, 1000],
  ])('%s', (_name, playStatus, positionMs, positionMeasuredAt, now, expected) => {
    expect(currentPositionMs({ playStatus, positionMs, positionMeasuredAt }, now)).toBe(expected);
  });
});

const device = (deviceId: string, name: string): DeviceState => ({
  version: 1,
  deviceId,
  name,
  isActive: false,
  type: DeviceType.BROWSER,
});

describe('device name clashes', () => {
  it.each([
    ['no clash', 'Hall', ['Bar'], null],
    ['the first clash appends (2)', 'Hall', ['Hall'], 'Hall (2)'],
    ['Hall beside Hall and Hall (3)', 'Hall', ['Hall', 'Hall (3)'], 'Hall (4)'],
    ['Hall beside Hall (3) only keeps its name', 'Hall', ['Hall (3)'], null],
    ['a suffixed name clashing', 'Hall (2)', ['Hall (2)', 'Hall'], 'Hall (3)'],
    ['other base names do not count', 'Hall', ['Hall', 'Bar (9)'], 'Hall (2)'],
  ])('%s', (_name, own, others, expected) => {
    const devices = [device('me', own), ...others.map((name, i) => device(`d${i}`, name))];
    expect(renameOnClash('me', own, devices)).toBe(expected);
  });

  it('strips only a trailing bracketed number', () => {
    expect(baseName('Hall (3)')).toBe('Hall');
    expect(baseName('Hall (north)')).toBe('Hall (north)');
    expect(baseName('Hall(3)')).toBe('Hall(3)');
  });
});

describe('listening milestones', () => {
  const { LISTENED_25, LISTENED_50, LISTENED_75 } = SongProgress;
  it.each([
    ['below 25 %', 24_900, [], null],
    ['30 % sends 25', 30_000, [], LISTENED_25],
    ['31 % after 25 sends nothing', 31_000, [LISTENED_25], null],
    ['80 % sends 75 first', 80_000, [], LISTENED_75],
    ['80 % after 75 sends 50', 80_000, [LISTENED_75], LISTENED_50],
    ['80 % after 75 and 50 sends 25', 80_000, [LISTENED_75, LISTENED_50], LISTENED_25],
    ['all sent', 99_000, [LISTENED_75, LISTENED_50, LISTENED_25], null],
  ])('%s', (_name, positionMs, sent, expected) => {
    expect(pickMilestone(positionMs, 100_000, new Set(sent))).toBe(expected);
  });

  it('sends nothing for an unknown duration', () => {
    expect(pickMilestone(5000, 0, new Set())).toBeNull();
  });
});

describe('silent tracked devices', () => {
  it.each([
    ['heard 89 s ago is kept', 89_000, []],
    ['heard 90 s ago is reported', 90_000, ['old']],
  ])('%s', (_name, ago, expected) => {
    const now = 1_000_000;
    const tracked = [
      { deviceId: 'old', lastCommunicationTime: now - ago },
      { deviceId: 'me', lastCommunicationTime: now - 500_000 },
    ];
    expect(silentDeviceIds(tracked, 'me', now, 30_000)).toEqual(expected);
  });
});
