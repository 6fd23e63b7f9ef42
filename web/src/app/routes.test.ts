import { describe, expect, it } from 'vitest';
import { deriveRoutes, routePathOf } from './routes';

describe('route paths from page modules', () => {
  it.each([
    ['/src/pages/(auth)/sign-in/index.tsx', '/sign-in/'],
    ['/src/pages/(home)/index.tsx', '/'],
    ['/src/pages/category/[id].tsx', '/category/:id'],
    ['/src/pages/downloaded/[id].tsx', '/downloaded/:id'],
    ['/src/pages/downloaded/index.tsx', '/downloaded/'],
    ['/src/pages/favourites/index.tsx', '/favourites/'],
    ['/src/pages/playlist/[id].tsx', '/playlist/:id'],
    ['/src/pages/queue/index.tsx', '/queue/'],
    ['/src/pages/search/index.tsx', '/search/'],
    ['/src/pages/settings/index.tsx', '/settings/'],
    ['/src/pages/zones/index.tsx', '/zones/'],
    ['/src/pages/zones/selection/index.tsx', '/zones/selection/'],
    ['/src/pages/index.tsx', '/'],
    ['/src/pages/docs/[...rest].tsx', '/docs/*'],
    ['/src/pages/(a)/(b)/deep/[slug]/index.ts', '/deep/:slug/'],
    ['/src/pages/indexes/index.tsx', '/indexes/'],
  ])('%s -> %s', (module, path) => {
    expect(routePathOf(module)).toBe(path);
  });

  it('keeps the modules in path order with their components', () => {
    const routes = deriveRoutes({
      '/src/pages/zones/index.tsx': 'zones',
      '/src/pages/(home)/index.tsx': 'home',
      '/src/pages/category/[id].tsx': 'category',
    });
    expect(routes).toEqual([
      { path: '/', module: '/src/pages/(home)/index.tsx', component: 'home' },
      { path: '/category/:id', module: '/src/pages/category/[id].tsx', component: 'category' },
      { path: '/zones/', module: '/src/pages/zones/index.tsx', component: 'zones' },
    ]);
  });
});
