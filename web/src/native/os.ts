// The operating system as the shell reports it (injected before the page
// loads); outside the shell the type is "unknown".

interface OsInfo {
  os_type?: string;
  version?: string;
}

declare global {
  interface Window {
    __VELMORA_OS__?: OsInfo;
  }
}

function info(): OsInfo {
  return (typeof window !== 'undefined' && window.__VELMORA_OS__) || {};
}

export function osType(): string {
  return info().os_type ?? 'unknown';
}

export function osVersion(): string {
  return info().version ?? '';
}

// True when the page runs inside the program's window.
export function insideShell(): boolean {
  return typeof window !== 'undefined' && window.__VELMORA_IPC__ !== undefined;
}
