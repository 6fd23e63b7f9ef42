import { describe, expect, it } from 'vitest';
import { positionSeconds, requestNamespace, songActionKey, SONG_ACTION_WORDS } from './actions';

// Expected values computed apart from this code (RFC 4122 name-based SHA-1).
const CLIENT = '1b4e28ba-2fa1-41d2-883f-0016d3cca427';
const PLAY_REQUEST = 1765972800123;

describe('song action idempotency keys', () => {
  it('the request namespace is the play request id named in the client namespace', () => {
    expect(requestNamespace(CLIENT, PLAY_REQUEST)).toBe('ec483abe-964f-5b4c-b0e7-9dfeec6b490d');
  });

  it.each([
    ['play', '7a2d1c49-1e89-5445-90cf-0de0e3fce1d6'],
    ['pause', '4b32c2d4-e1fd-58bb-a8dd-4ed009757f53'],
    ['seek', '3a226ed1-a5c7-5112-848e-bd958b047f5b'],
    ['next', '02974a01-3fff-54b3-b068-8d1afc9bdb06'],
    ['previous', '45eabe62-1ab3-5eb0-942e-c30b35bbe2fd'],
    ['repeat', '87489e38-8c64-5c82-be6d-c9155d7f957e'],
  ] as const)('%s within one play request', (word, key) => {
    expect(songActionKey(CLIENT, PLAY_REQUEST, word)).toBe(key);
  });

  it('changes with the play request and stays the same within it', () => {
    expect(songActionKey(CLIENT, PLAY_REQUEST + 1, 'play')).toBe('02802121-4b9a-57ee-93f8-1602188d4625');
    expect(new Set(SONG_ACTION_WORDS.map((word) => songActionKey(CLIENT, PLAY_REQUEST, word))).size).toBe(6);
  });

  it.each([
    [0, 0],
    [999, 0],
    [61_900, 61],
    [3_600_000, 3600],
  ])('position %i ms is sent as %i s', (ms, seconds) => {
    expect(positionSeconds(ms)).toBe(seconds);
  });
});
