// The player around the signed-in screens: the zone picker and the zone
// connections.
import type { ReactNode } from 'react';
import { ZoneSelectorRoot } from './ZoneSelector';

export function PlayerShell({ children }: { children: ReactNode }) {
  return (
    <ZoneSelectorRoot>
      <div className="flex h-full flex-col">{children}</div>
    </ZoneSelectorRoot>
  );
}
