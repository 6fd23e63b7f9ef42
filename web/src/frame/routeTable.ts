// The application's routes: one per page module under src/pages.
import type { ComponentType } from 'react';
import { deriveRoutes } from './routes';

const modules = import.meta.glob<ComponentType>(
  ['/src/pages/**/*.tsx', '!/src/pages/**/*.test.tsx'],
  { eager: true, import: 'default' },
);

export const routeTable = deriveRoutes(modules);
