// The player around the signed-in screens: the native players, the zone
// picker and the zone connections.
import type { ReactNode } from 'react';
import { NativeProvider } from '../native/NativeProvider';
import { ZoneSelectorRoot } from './ZoneSelector';
import { ZoneConnectionProvider } from './ZoneConnectionProvider';

export function PlayerShell({ children }: { children: ReactNode }) {
  return (
    <NativeProvider>
      <ZoneSelectorRoot>
        <ZoneConnectionProvider>
          <div className="flex h-full flex-col">{children}</div>
        </ZoneConnectionProvider>
      </ZoneSelectorRoot>
    </NativeProvider>
  );
}
