// Small pieces shared by the catalogue screens.
import { Heart, Loader2, Play } from 'lucide-react';
import { useNavigate } from 'react-router-dom';
import clsx from 'clsx';
import { screenTexts as t } from '../../texts';
import { useOnlineStore } from '../../stores/onlineStore';
import { ZonePlayButton } from '../player/ZonePlayButton';

// Favourites live on the service: while offline the heart stays in view,
// marked unavailable, and its title says why.
export function HeartButton({ filled, onToggle, what }: { filled: boolean; onToggle: () => void; what?: string }) {
  const isOnline = useOnlineStore((s) => s.isOnline);
  const label = filled ? t.unfavourite : t.favourite;
  return (
    <button
      type="button"
      className={clsx(
        'icon-btn focus-ring',
        filled && 'text-accent hover:text-accent',
        !isOnline && 'cursor-not-allowed opacity-40',
      )}
      aria-label={what ? `${label}: ${what}` : label}
      aria-pressed={filled}
      aria-disabled={!isOnline || undefined}
      title={isOnline ? label : t.needsConnection}
      onClick={(event) => {
        event.stopPropagation();
        if (isOnline) onToggle();
      }}
    >
      <Heart aria-hidden className={clsx('h-4 w-4', filled && 'fill-current')} />
    </button>
  );
}

// One step back in the history; wide layouts only.
export function BackButton() {
  const navigate = useNavigate();
  return (
    <button type="button" className="focus-ring hidden rounded-full sm:inline-flex" onClick={() => navigate(-1)}>
      <img src="/assets/icons/go-back-icon.svg" alt={t.goBack} className="h-8 w-8" />
    </button>
  );
}

export function Spinner({ label = t.loadingEllipsis, className }: { label?: string; className?: string }) {
  return (
    <div className={clsx('flex items-center justify-center p-8 text-muted', className)} role="status">
      <Loader2 aria-hidden className="h-6 w-6 animate-spin" />
      <span className="sr-only">{label}</span>
    </div>
  );
}

export function SectionTitle({ children }: { children: React.ReactNode }) {
  return <h2 className="mb-3 text-lg font-semibold text-ink">{children}</h2>;
}

// The big play button of a list: the zone's own play/pause while the zone
// plays this list, else a button that starts it.
export function ListPlayButton({
  current,
  onPlay,
  label = t.play,
}: {
  current: boolean;
  onPlay: () => void;
  label?: string;
}) {
  if (current) return <ZonePlayButton size="lg" />;
  return (
    <button
      type="button"
      className="focus-ring inline-flex h-14 w-14 items-center justify-center rounded-full bg-accent text-surface hover:bg-accent/90"
      aria-label={label}
      title={t.play}
      onClick={onPlay}
    >
      <Play aria-hidden className="h-6 w-6 translate-x-px" />
    </button>
  );
}
