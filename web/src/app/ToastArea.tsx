// The toast area: at the window's right, above the player bar, so that no
// toast hides Previous, Play or Next while it is up. Each toast is named by
// its title and description for a screen reader (the toast library leaves
// its focusable items without a name).
import { useEffect, useState } from 'react';
import { Toaster } from 'sonner';

const PLAYER_BAR = '[data-testid="player-bar"]';
const GAP_PX = 12;

// The height of the player bar while it is on the window; 0 without it.
function usePlayerBarHeight(): number {
  const [height, setHeight] = useState(0);
  useEffect(() => {
    const measure = () => setHeight(document.querySelector<HTMLElement>(PLAYER_BAR)?.offsetHeight ?? 0);
    const observer = new MutationObserver(measure);
    observer.observe(document.body, { childList: true, subtree: true });
    window.addEventListener('resize', measure);
    measure();
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, []);
  return height;
}

export function nameToasts(root: ParentNode): void {
  root.querySelectorAll<HTMLElement>('[data-sonner-toast]').forEach((toast) => {
    const parts = ['[data-title]', '[data-description]']
      .map((part) => toast.querySelector<HTMLElement>(part)?.textContent?.trim() ?? '')
      .filter((part) => part !== '');
    const name = parts.join('. ');
    if (name !== '' && toast.getAttribute('aria-label') !== name) toast.setAttribute('aria-label', name);
  });
}

function useNamedToasts(): void {
  useEffect(() => {
    const observer = new MutationObserver(() => nameToasts(document));
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    return () => observer.disconnect();
  }, []);
}

export function ToastArea() {
  const playerBar = usePlayerBarHeight();
  useNamedToasts();
  return (
    <Toaster
      theme="dark"
      position="bottom-right"
      offset={{ bottom: playerBar + GAP_PX, right: GAP_PX }}
      mobileOffset={{ bottom: playerBar + GAP_PX }}
      visibleToasts={1}
      closeButton
    />
  );
}
