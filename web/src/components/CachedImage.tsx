// An image shown from the page's image cache when it holds a copy (so that
// covers of downloaded playlists show offline), else from its address.
import { useEffect, useState } from 'react';
import clsx from 'clsx';
import { imageSource } from '../native/image-cache';
import { config } from '../config';
import { imageAddress } from './rules/text-forms';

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
      if (alive) setSource(found === path ? imageAddress(path, config.ICDN_LINK) : found);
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
}: {
  path: string | null | undefined;
  alt: string;
  className?: string;
}) {
  const source = useCachedImage(path);
  return (
    <div className={clsx('overflow-hidden bg-raised', className)}>
      {source && <img src={source} alt={alt} className="h-full w-full object-cover" draggable={false} />}
    </div>
  );
}
