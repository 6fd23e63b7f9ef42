// An image shown from the page's image cache when it holds a copy (so that
// covers of downloaded playlists show offline), else from its address.
import { useEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import clsx from 'clsx';
import { imageSource } from '../native/image-cache';
import { imageAddress } from '../native/image-cache';
import { screenTexts } from '../texts';

export function useCachedImage(path: string | null | undefined): string {
  const [source, setSource] = useState('');
  useEffect(() => {
    if (!path) {
      setSource('');
      return;
    }
    let alive = true;
    let objectUrl = '';
    setSource('');
    void imageSource(path).then((found) => {
      if (found.startsWith('blob:')) objectUrl = found;
      if (alive) setSource(found === path ? imageAddress(path, 'screens') : found);
      else if (objectUrl) URL.revokeObjectURL(objectUrl);
    });
    return () => {
      alive = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [path]);
  return source;
}

export function CachedImage({
  path,
  alt,
  className,
  spinner = false,
}: {
  path: string | null | undefined;
  alt: string;
  className?: string;
  // A spinner behind the image until it has loaded (or failed to).
  spinner?: boolean;
}) {
  const source = useCachedImage(path);
  const [settled, setSettled] = useState<string | null>(null);
  const loading = spinner && !!path && settled !== source;
  return (
    <div className={clsx('relative overflow-hidden bg-raised', className)}>
      {loading && (
        <span role="status" data-testid="cover-spinner">
          <Loader2
            aria-hidden
            className="absolute left-1/2 top-1/2 h-6 w-6 -translate-x-1/2 -translate-y-1/2 animate-spin text-muted"
          />
          <span className="sr-only">{screenTexts.loadingCover}</span>
        </span>
      )}
      {source && (
        <img
          src={source}
          alt={alt}
          className="relative h-full w-full object-cover"
          draggable={false}
          onLoad={() => setSettled(source)}
          onError={() => setSettled(source)}
        />
      )}
    </div>
  );
}
