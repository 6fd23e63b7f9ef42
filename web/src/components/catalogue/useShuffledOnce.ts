// A uniform shuffle drawn once per data load, not on every render.
import { useMemo } from 'react';
import { shuffled } from '../../zone/zone-rules';

export function useShuffledOnce<T>(items: readonly T[], loadKey: string, random: () => number = Math.random): T[] {
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => shuffled(items, random), [loadKey]);
}
