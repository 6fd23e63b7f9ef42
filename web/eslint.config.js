// Lint for the page: typescript-eslint with type information, and the rules
// of React hooks.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      globals: { ...globals.browser, ...globals.node },
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // Ports are promise-returning interfaces; an implementation stays
      // \`async\` so that whatever it throws reaches the caller as a rejection.
      '@typescript-eslint/require-await': 'off',
      // A click handler may start a promise; the handlers catch what fails.
      '@typescript-eslint/no-misused-promises': ['error', { checksVoidReturn: { attributes: false } }],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // Warnings and errors go through the page log (src/native/log.ts),
      // which writes them to Velmora.log; it alone writes to the console.
      'no-console': 'error',
      // Store actions are declared as methods but made as arrow functions, so
      // a selected action keeps no \`this\`.
      '@typescript-eslint/unbound-method': 'off',
    },
  },
  { files: ['src/native/log.ts'], rules: { 'no-console': 'off' } },
  // Tests watch the console that the page log writes to.
  { files: ['**/*.test.ts', '**/*.test.tsx', 'src/testing/**'], rules: { 'no-console': 'off' } },
  {
    // The native bridge rejects with the native side's error text, and the
    // stand-ins of the bridge do the same.
    files: ['src/native/ipc.ts', '**/*.test.ts', '**/*.test.tsx', 'src/testing/**', 'src/**/*-fakes.ts'],
    rules: {
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
    },
  },
  {
    // Matchers such as \`expect.any(String)\` are typed \`any\` by the test
    // library itself.
    files: ['**/*.test.ts', '**/*.test.tsx', 'src/testing/**'],
    rules: {
      '@typescript-eslint/no-unsafe-assignment': 'off',
      '@typescript-eslint/no-unsafe-argument': 'off',
      '@typescript-eslint/no-unsafe-member-access': 'off',
      '@typescript-eslint/no-unsafe-return': 'off',
    },
  },
  { files: ['*.js', '*.cjs'], ...tseslint.configs.disableTypeChecked },
  // CommonJS tool settings (dependency-cruiser's) load each other with require.
  { files: ['*.cjs'], rules: { '@typescript-eslint/no-require-imports': 'off' } },
);
