// The program's files alone (no tests, no test fakes): on top of the page's
// import rules, no two folders under src/, at any depth (components/player
// and components/catalogue too), may reach each other. Tests are left
// out because a test may import from any layer.
const base = require('./.dependency-cruiser.cjs');

module.exports = {
  ...base,
  forbidden: [
    ...base.forbidden,
    {
      name: 'no-folder-cycle',
      comment: 'Folders that reach each other are one piece: the layers point one way',
      severity: 'error',
      scope: 'folder',
      from: { path: '^src/' },
      to: { circular: true },
    },
  ],
  options: {
    ...base.options,
    exclude: { path: ['\\.d\\.ts$', '\\.test\\.tsx?$', '^src/testing/'] },
  },
};
