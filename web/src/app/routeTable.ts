// The application's routes: one per page module under src/pages. Each page is
// its own chunk, fetched when its route is first shown, so the first screen
// loads only the code it draws.
import { lazy, type ComponentType } from 'react';
import { deriveRoutes } from './routes';

const modules = import.meta.glob<{ default: ComponentType }>(['/src/pages/**/*.tsx', '!/src/pages/**/*.test.tsx']);

const pages = Object.fromEntries(Object.entries(modules).map(([module, load]) => [module, lazy(load)]));

export const routeTable = deriveRoutes(pages);
