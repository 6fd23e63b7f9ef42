// A failed request in the words a venue's staff can act on: offline, the
// service out of reach, the service failing, or the thing not being there.
import axios from 'axios';
import { toast } from 'sonner';
import { log } from '../monitoring/log';
import { UnreadableAnswerError } from '../api/HttpClient';
import { useOnlineStore } from '../frame/onlineStore';
import { failureTexts as t } from '../texts';

export type FailureKind = 'offline' | 'unreachable' | 'failing' | 'missing' | 'refused';

export function failureKind(error: unknown, online = useOnlineStore.getState().isOnline): FailureKind {
  if (!online) return 'offline';
  if (error instanceof UnreadableAnswerError) return 'failing';
  if (axios.isAxiosError(error)) {
    const status = error.response?.status;
    if (status === undefined) return 'unreachable';
    if (status === 404) return 'missing';
    if (status >= 500) return 'failing';
    return 'refused';
  }
  return 'failing';
}

export function failureText(error: unknown, online?: boolean): string {
  return t[failureKind(error, online)];
}

// A request worth asking again: not one the service refused or could not find.
export function worthRetrying(error: unknown): boolean {
  const kind = failureKind(error, true);
  return kind === 'unreachable' || (kind === 'failing' && !(error instanceof UnreadableAnswerError));
}

// The service's own words for a refusal or a missing item; plain words for
// any other failure (offline, out of reach), never the request library's.
export function failureMessage(error: unknown): string {
  const body = (error as { response?: { data?: { message?: unknown } } })?.response?.data?.message;
  const kind = failureKind(error);
  if ((kind === 'refused' || kind === 'missing') && typeof body === 'string' && body) return body;
  return failureText(error);
}

// A failed action the person asked for: logged, and told on screen (once
// while it stays up, however often a slider repeats the failure).
export function tellFailure(logText: string, shown: string, error: unknown): void {
  log.error(logText, error);
  toast.error(shown, { id: shown });
}
