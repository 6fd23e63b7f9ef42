// The package's own types sit beside its CommonJS build, which its "exports"
// map hides from this project's module resolution; the one function the
// tests use, declared as the package documents it.
declare module 'dom-accessibility-api' {
  export function computeAccessibleName(root: Element, options?: { hidden?: boolean }): string;
}
