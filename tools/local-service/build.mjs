// Bundles the service into dist/main.js for Node 20. The npm packages stay
// outside the bundle (better-sqlite3 is a native module); the shared record
// module of the page is bundled in.
import { build } from 'esbuild';

await build({
  entryPoints: ['src/main.ts'],
  outfile: 'dist/main.js',
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  packages: 'external',
  sourcemap: true,
  logLevel: 'warning',
});
