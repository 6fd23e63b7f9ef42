import { describe, expect, it } from 'vitest';
import {
  artistsText,
  greetingText,
  longDurationText,
  songCountText,
  songDurationText,
  totalSeconds,
} from './text-forms';

describe('song counts', () => {
  it.each([
    [0, ''],
    [1, '1 Song'],
    [2, '2 Songs'],
    [30, '30 Songs'],
  ])('%i songs read "%s"', (count, text) => {
    expect(songCountText(count)).toBe(text);
  });
});

describe('long durations', () => {
  it.each([
    [0, '0 min'],
    [30, '0 min'],
    [31, '1 min'],
    [90, '1 min'],
    [91, '2 min'],
    [59 * 60 + 40, '60 min'],
    [3600, '1 hr 0 min'],
    [3601, '1 hr 0 min'],
    [3600 + 31, '1 hr 1 min'],
    [2 * 3600 + 15 * 60 + 10, '2 hr 15 min'],
    [187.9, '3 min'],
  ])('%d s read "%s"', (seconds, text) => {
    expect(longDurationText(seconds)).toBe(text);
  });
});

describe('song durations', () => {
  it.each([
    [0, '0:00'],
    [7, '0:07'],
    [60, '1:00'],
    [187, '3:07'],
    [599, '9:59'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3723, '1:02:03'],
  ])('%d s read "%s"', (seconds, text) => {
    expect(songDurationText(seconds)).toBe(text);
  });
});

describe('artists', () => {
  const artist = (name: string) => ({ artist: { name } });
  it.each([
    [[], 'N/A'],
    [null, 'N/A'],
    [[artist('Ana Lind')], 'Ana Lind'],
    [[artist('Ana Lind'), artist('Bo Ek'), artist('Cy')], 'Ana Lind, Bo Ek, Cy'],
  ])('%j read "%s"', (list, text) => {
    expect(artistsText(list)).toBe(text);
  });
});

describe('greeting and totals', () => {
  it.each([
    ['Ada', 'Hello Ada'],
    [null, 'Hello'],
    ['  ', 'Hello'],
  ])('first name %j greets "%s"', (name, text) => {
    expect(greetingText(name)).toBe(text);
  });

  it('adds the song lengths', () => {
    expect(totalSeconds([{ durationInSeconds: 100 }, { durationInSeconds: 20 }, { durationInSeconds: 0 }])).toBe(120);
  });
});
