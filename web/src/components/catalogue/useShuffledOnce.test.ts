import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useShuffledOnce } from './useShuffledOnce';

// A random source that never repeats itself, so that every new draw differs.
function counter() {
  let n = 0;
  return () => {
    n += 1;
    return (n * 0.618033988749) % 1;
  };
}

describe('carousel order', () => {
  it('keeps its order across renders of the same load and draws again for a new load', () => {
    const items = ['a', 'b', 'c', 'd', 'e', 'f'];
    const random = counter();
    const { result, rerender } = renderHook(({ key }) => useShuffledOnce(items, key, random), {
      initialProps: { key: 'load-1' },
    });
    const first = result.current;
    expect([...first].sort()).toEqual(items);
    for (let n = 0; n < 5; n++) rerender({ key: 'load-1' });
    expect(result.current).toBe(first);
    rerender({ key: 'load-2' });
    expect(result.current).not.toBe(first);
    expect([...result.current].sort()).toEqual(items);
  });
});
