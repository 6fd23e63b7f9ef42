import { Loader2 } from 'lucide-react';
import { texts } from '../texts';

// The full-screen spinner shown while the page finds out where it is.
export function LoadingScreen() {
  return (
    <div role="status" className="flex h-full w-full items-center justify-center bg-surface">
      <Loader2 aria-hidden className="h-8 w-8 animate-spin text-muted" />
      <span className="sr-only">{texts.loading}</span>
    </div>
  );
}
