// A failed request in the words a venue's staff can act on: offline, the
// service out of reach, the service failing, or the thing not being there.
import { toast } from 'sonner';
import { log } from '../native/log';
import { failureKindOf, type FailureKind } from '../api/failures';
import { useOnlineStore } from '../stores/onlineStore';
import { failureTexts as t } from '../texts';

export type { FailureKind };

export function failureKind(error: unknown, online = useOnlineStore.getState().isOnline): FailureKind {
  return failureKindOf(error, online);
}

export function failureText(error: unknown, online?: boolean): string {
  return t[failureKind(error, online)];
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
