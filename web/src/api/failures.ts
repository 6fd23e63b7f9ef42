// What kind of failure a request met: offline, the service out of reach, the
// service failing (a 5xx, or an answer that is not the record asked for),
// the thing not being there, or a refusal.
import axios from 'axios';
import { BadAnswerError, isTimeout } from './HttpClient';

export type FailureKind = 'offline' | 'unreachable' | 'failing' | 'missing' | 'refused';

export function failureKindOf(error: unknown, online: boolean): FailureKind {
  if (!online) return 'offline';
  if (error instanceof BadAnswerError) return 'failing';
  if (axios.isAxiosError(error)) {
    const status = error.response?.status;
    if (status === undefined) return 'unreachable';
    if (status === 404) return 'missing';
    if (status >= 500) return 'failing';
    return 'refused';
  }
  return 'failing';
}

// A request worth asking again at once: not one the service refused or could
// not find, not an answer that could not be read, not one that ran out of time.
export function worthRetrying(error: unknown): boolean {
  if (error instanceof BadAnswerError || isTimeout(error)) return false;
  const kind = failureKindOf(error, true);
  return kind === 'unreachable' || kind === 'failing';
}
