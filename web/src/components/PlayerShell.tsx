// The player around the signed-in screens: the native provider, the zone
// picker, the player bar at the foot and the take-over dialog.
import type { ReactNode } from 'react';
import { NativeProvider } from '../native/NativeProvider';
import { ZoneSelectorRoot } from './ZoneSelector';
import { PlayerBar } from './player/PlayerBar';
import { TakeOverDialog } from './player/TakeOverDialog';

export function PlayerShell({ children }: { children: ReactNode }) {
  return (
    <NativeProvider>
      <ZoneSelectorRoot>
        <div className="flex h-full flex-col">
          <div className="flex min-h-0 flex-1 flex-col">{children}</div>
          <PlayerBar />
          <TakeOverDialog />
        </div>
      </ZoneSelectorRoot>
    </NativeProvider>
  );
}
