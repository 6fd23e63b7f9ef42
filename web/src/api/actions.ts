// Song, category and playlist actions: the body the service records and the
// caller's idempotency key in the header.

import { v5 as uuidv5 } from 'uuid';
import { IDEMPOTENCY_KEY_HEADER } from '../shared/records';

export { SongAction } from '../shared/records';

export function idempotencyHeader(key: string): Record<string, string> {
  return { [IDEMPOTENCY_KEY_HEADER]: key };
}

// The position of a song action: whole seconds of the position in ms.
export function positionSeconds(positionMs: number): number {
  return Math.floor(positionMs / 1000);
}

// Idempotency key of a song action: the version-5 UUID of the action word in
// the namespace of one play request, itself the version-5 UUID of the play
// request id (decimal) in the client's own random namespace. One client sends
// the same key for every action of one kind within one play request.
export const SONG_ACTION_WORDS = ['play', 'pause', 'seek', 'next', 'previous', 'repeat'] as const;
export type SongActionWord = (typeof SONG_ACTION_WORDS)[number];

export function requestNamespace(clientNamespace: string, playRequestId: number): string {
  return uuidv5(String(playRequestId), clientNamespace);
}

export function songActionKey(clientNamespace: string, playRequestId: number, word: SongActionWord): string {
  return uuidv5(word, requestNamespace(clientNamespace, playRequestId));
}
