// The player around the signed-in screens: the native players, the zone
// picker, the zone connections, and inside them the player bar at the foot
// and the take-over dialog.
import type { ReactNode } from 'react';
import { NativeProvider } from '../native/NativeProvider';
import { nativeOperations } from './provider-environment';
import { ZoneSelectorRoot } from '../components/ZoneSelector';
import { ZoneConnectionProvider } from './ZoneConnectionProvider';
import { PlayerBar, SkipToPlayer } from '../components/player/PlayerBar';
import { TakeOverDialog } from '../components/player/TakeOverDialog';

export function PlayerShell({ children }: { children: ReactNode }) {
  return (
    <NativeProvider operations={nativeOperations}>
      <ZoneSelectorRoot>
        <ZoneConnectionProvider>
          <div className="flex h-full flex-col">
            <SkipToPlayer />
            <div className="flex min-h-0 flex-1 flex-col">{children}</div>
            <PlayerBar />
            <TakeOverDialog />
          </div>
        </ZoneConnectionProvider>
      </ZoneSelectorRoot>
    </NativeProvider>
  );
}
