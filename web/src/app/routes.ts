// The route table comes from the page modules under src/pages: each module's
// path in the source tree is its route, so adding a screen is adding a file.

// "/src/pages/(auth)/sign-in/index.tsx" -> "/sign-in/",
// "/src/pages/category/[id].tsx" -> "/category/:id",
// "/src/pages/docs/[...rest].tsx" -> "/docs/*".
export function routePathOf(modulePath: string): string {
  const withoutRoot = modulePath.replace(/^\/src\/pages/, '');
  const withoutFile = withoutRoot.replace(/\.[jt]sx?$/, '').replace(/(^|\/)index$/, '$1');
  const segments = withoutFile.split('/');
  const kept = segments
    .filter((segment) => !/^\(.+\)$/.test(segment))
    .map((segment) => {
      const rest = /^\[\.\.\.(.+)\]$/.exec(segment);
      if (rest) return '*';
      const param = /^\[(.+)\]$/.exec(segment);
      return param ? `:${param[1]}` : segment;
    });
  const path = kept.join('/');
  return path.startsWith('/') ? path : `/${path}`;
}

export interface RouteEntry<Component> {
  path: string;
  module: string;
  component: Component;
}

// Routes in the order of their module paths; the caller adds the catch-all.
export function deriveRoutes<Component>(modules: Record<string, Component>): RouteEntry<Component>[] {
  return Object.keys(modules)
    .sort()
    .map((module) => ({ path: routePathOf(module), module, component: modules[module] }));
}
