// What a screen shows besides its data: loading (for a limited time), failed
// with a way to try again, missing with the way back, and empty.
import { useEffect, useState, type ReactNode } from 'react';
import { Link } from 'react-router-dom';
import { Loader2 } from 'lucide-react';
import { failureTexts as f, screenTexts, texts } from '../texts';
import { useOnlineStore } from '../stores/onlineStore';
import { failureKind, failureText } from './failures';

// Past this a spinner is a fault of its own: the screen says so and offers
// to try again, whatever the request is still doing.
export const LOADING_LIMIT_MS = 20_000;

export function Loading({ onRetry, limitMs = LOADING_LIMIT_MS }: { onRetry: () => unknown; limitMs?: number }) {
  const [late, setLate] = useState(false);
  useEffect(() => {
    const timer = window.setTimeout(() => setLate(true), limitMs);
    return () => window.clearTimeout(timer);
  }, [limitMs]);
  if (late) return <Failed message={f.tooSlow} onRetry={onRetry} />;
  return (
    <div className="flex items-center justify-center gap-2 p-8 text-muted" role="status" data-testid="screen-loading">
      <Loader2 aria-hidden className="h-6 w-6 animate-spin" />
      <span className="sr-only">{screenTexts.loadingEllipsis}</span>
    </div>
  );
}

// A failure told in plain words, with what the person can do about it.
function Told({ testId, message, children }: { testId: string; message: string; children: ReactNode }) {
  return (
    <div role="alert" className="flex flex-col items-center justify-center gap-3 p-8 text-center" data-testid={testId}>
      <p className="text-ink">{message}</p>
      {children}
    </div>
  );
}

export function Failed({ message, detail, onRetry }: { message: string; detail?: string; onRetry: () => unknown }) {
  return (
    <Told testId="screen-failed" message={message}>
      {detail && <p className="text-sm text-muted">{detail}</p>}
      <button type="button" className="btn-secondary" onClick={() => void onRetry()}>
        {f.tryAgain}
      </button>
    </Told>
  );
}

export function Missing({ message }: { message: string }) {
  return (
    <Told testId="screen-missing" message={message}>
      <Link to="/" className="link">
        {texts.goBackHome}
      </Link>
    </Told>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return (
    <div
      className="flex flex-col items-center justify-center gap-2 p-8 text-center text-muted"
      data-testid="screen-empty"
    >
      {children}
    </div>
  );
}

interface QueryLike<T> {
  data: T | undefined;
  error: unknown;
  isPending: boolean;
  refetch: () => unknown;
}

// The screen of one query: `children` draws its data; the other states are
// drawn here. `missing` words the not-found case, `failed` the rest.
export function QueryStates<T>({
  query,
  failed = f.screenFailed,
  missing,
  children,
}: {
  query: QueryLike<T>;
  failed?: string;
  missing?: string;
  children: (data: T) => ReactNode;
}) {
  const online = useOnlineStore((s) => s.isOnline);
  if (query.data !== undefined) return <>{children(query.data)}</>;
  if (query.error) {
    const kind = failureKind(query.error, online);
    if (kind === 'missing' && missing) return <Missing message={missing} />;
    return <Failed message={failed} detail={failureText(query.error, online)} onRetry={query.refetch} />;
  }
  if (query.isPending) return <Loading onRetry={query.refetch} />;
  return <Failed message={failed} onRetry={query.refetch} />;
}
