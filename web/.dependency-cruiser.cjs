// The page's import rules: no file cycle (type imports count), layers that
// point one way, and test fakes kept out of the program. The layers, lowest
// first, are drawn in src/README.md; a folder may import from its own layer
// and from any lower one.
const layers = [
  ['shared', 'texts.ts', 'config.ts', 'version.ts', 'appEvents.ts', 'paths.ts'],
  ['monitoring'],
  ['native'],
  ['api'],
  ['zone'],
  ['stores'],
  ['auth', 'components'],
  ['pages'],
  ['app', 'automation.ts', 'main.tsx'],
];

const pattern = (names) => `^src/(${names.map((name) => name.replace('.', '\\.')).join('|')})($|/)`;

const upward = layers.slice(0, -1).map((names, index) => ({
  name: `layer-${names[0]}-upward`,
  comment: `${names.join(', ')} may not import from a higher layer (see src/README.md)`,
  severity: 'error',
  from: { path: pattern(names), pathNot: '\\.test\\.tsx?$' },
  to: { path: pattern(layers.slice(index + 1).flat()) },
}));

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'A file cycle, type imports included, ties its files into one piece',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'no-testing-in-program',
      comment: 'Test fakes and fixtures live in src/testing/ and serve tests only',
      severity: 'error',
      from: { path: '^src/', pathNot: ['^src/testing/', '\\.test\\.tsx?$'] },
      to: { path: '^src/testing/' },
    },
    ...upward,
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    // Type-only imports count: a cycle closed through types is still a cycle.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    exclude: { path: '\\.d\\.ts$' },
  },
};
