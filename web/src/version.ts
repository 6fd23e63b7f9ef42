// The program's version, fixed when the page is built: the build reads it from
// the project version of the native build (see vite.config.ts).
declare const __APP_VERSION__: string;

export const APP_VERSION: string = __APP_VERSION__;
