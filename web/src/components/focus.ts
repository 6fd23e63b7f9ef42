// Where the keyboard focus goes when a dialog or a control that held it
// goes away: back to what had it before, when that is still on the page,
// else to the page's own content, never to nothing.

export const PAGE_CONTENT_ID = 'page-content';

export function activeElement(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

export function restoreFocus(previous: HTMLElement | null): void {
  if (previous && previous.isConnected && !previous.hasAttribute('disabled')) {
    previous.focus();
    if (document.activeElement === previous) return;
  }
  document.getElementById(PAGE_CONTENT_ID)?.focus();
}
