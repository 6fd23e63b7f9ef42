// Checks of the fields the page reads from each record.

import { expect } from 'vitest';
import type { Category, Playlist, Song, User, Zone } from '../../../web/src/shared/records';

const text = expect.any(String);
const number = expect.any(Number);

export function expectUser(user: User): void {
  expect(user).toMatchObject({
    id: text,
    email: text,
    createdAt: text,
    userType: number,
  });
  expect(user).toHaveProperty('accountId');
  expect(user).toHaveProperty('firstName');
  expect(user).toHaveProperty('lastName');
  expect(user).toHaveProperty('companyName');
  expect(user).toHaveProperty('firstHear');
  expect(user).not.toHaveProperty('passwordHash');
}

export function expectSong(song: Song, withAudio: boolean): void {
  expect(song).toMatchObject({ id: text, name: text, durationInSeconds: number });
  expect(song.image?.filePath).toMatch(/^images\/[\w.-]+\.(png|jpg)$/);
  expect(song.songArtists.length).toBeGreaterThan(0);
  for (const { artist } of song.songArtists) expect(artist).toMatchObject({ id: text, name: text });
  if (withAudio) {
    expect(song.audio?.filePath).toMatch(
      /^http:\/\/127\.0\.0\.1:\d+\/media\/[\w-]+\.(mp3|ogg)\?Expires=\d+&Signature=[0-9a-f]{64}$/,
    );
  } else {
    expect(song.audio).toBeUndefined();
  }
}

export function expectPlaylist(playlist: Playlist, withAudio = false): void {
  expect(playlist).toMatchObject({ id: text, name: text, description: text });
  expect(playlist.image?.filePath).toMatch(/^images\//);
  expect(playlist).toHaveProperty('bannerImage');
  expect(Array.isArray(playlist.song_playlists)).toBe(true);
  for (const entry of playlist.song_playlists) expectSong(entry.song, withAudio);
}

export function expectCategory(category: Category): void {
  expect(category).toMatchObject({ id: text, name: text, backgroundColor: expect.stringMatching(/^#[0-9a-f]{6}$/i) });
  expect(category.image?.filePath).toMatch(/^images\//);
  expect(category.tagIds.length).toBeGreaterThan(0);
}

export function expectZone(zone: Zone): void {
  expect(zone).toMatchObject({ id: text, name: text, accountId: text });
}
