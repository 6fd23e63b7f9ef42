// Choosing the zone this window plays and controls.
import { createContext, useContext, useRef, type MutableRefObject, type ReactNode } from 'react';
import * as Popover from '@radix-ui/react-popover';
import { Check, ChevronsUpDown, Laptop, X } from 'lucide-react';
import { Link } from 'react-router-dom';
import { toast } from 'sonner';
import clsx from 'clsx';
import { useDialog } from '../stores/dialogRegistry';
import { useOnlineStore } from '../stores/onlineStore';
import { ROUTES } from '../paths';
import { texts } from '../texts';
import { useZoneStore } from '../stores/zoneStore';
import { useDeviceStore } from '../stores/deviceStore';
import { PlayStatus } from '../native/commands';
import { useAccountZones } from './useAccountZones';
import { activeElement, restoreFocus } from './focus';

export const ZONE_SELECTOR = 'useZoneSelectorModal';

// The picker has two triggers (the sidebar's and the player bar's): the one
// that opened it gets the focus back when it closes.
const OpenerContext = createContext<MutableRefObject<HTMLElement | null> | null>(null);

export function ZoneSelectorRoot({ children }: { children: ReactNode }) {
  const [open, setOpen] = useDialog(ZONE_SELECTOR);
  const opener = useRef<HTMLElement | null>(null);
  const change = (next: boolean) => {
    if (next) opener.current = activeElement();
    setOpen(next);
  };
  return (
    <OpenerContext.Provider value={opener}>
      <Popover.Root open={open} onOpenChange={change}>
        {children}
        <ZoneSelectorContent />
      </Popover.Root>
    </OpenerContext.Provider>
  );
}

export function ZoneSelectorTrigger() {
  const selected = useZoneStore((s) => s.selected);
  return (
    <div className="flex flex-col gap-1 rounded-lg border border-line bg-surface p-3">
      <span className="text-xs text-muted">{texts.youAreHere}</span>
      <span className="truncate text-sm font-medium text-ink">{selected.name}</span>
      <Popover.Trigger className="btn-ghost focus-ring mt-1 flex items-center justify-between text-sm">
        {texts.changeZone}
        <ChevronsUpDown aria-hidden className="h-4 w-4" />
      </Popover.Trigger>
    </div>
  );
}

function ZoneSelectorContent() {
  const [, setOpen] = useDialog(ZONE_SELECTOR);
  const zones = useAccountZones();
  const selected = useZoneStore((s) => s.selected);
  const status = useZoneStore((s) => s.currentZonePlayingStatus);
  const changeZone = useZoneStore((s) => s.changeZone);
  const deviceCount = useDeviceStore((s) => s.states[selected.id]?.devices.length ?? 0);
  const isOnline = useOnlineStore((s) => s.isOnline);
  const opener = useContext(OpenerContext);

  return (
    <Popover.Portal>
      <Popover.Content
        side="right"
        align="end"
        sideOffset={8}
        className="menu z-30 w-72 p-0"
        onCloseAutoFocus={(event) => {
          event.preventDefault();
          restoreFocus(opener?.current ?? null);
        }}
      >
        <div className="flex items-center justify-between border-b border-line px-3 py-2">
          <h2 className="text-sm font-semibold text-ink">{texts.zones}</h2>
          <Popover.Close className="icon-btn focus-ring" aria-label={texts.close}>
            <X aria-hidden className="h-4 w-4" />
          </Popover.Close>
        </div>
        <div className="max-h-80 overflow-y-auto p-1">
          {zones.isLoading ? (
            <p className="p-3 text-sm text-muted">{texts.loading}</p>
          ) : zones.data.length === 0 ? (
            <p className="p-3 text-sm text-muted">{texts.noZones}</p>
          ) : (
            <ul>
              {zones.data.map((zone) => {
                const current = zone.id === selected.id;
                return (
                  <li key={zone.id}>
                    <button
                      type="button"
                      aria-current={current || undefined}
                      onClick={() => {
                        changeZone({ id: zone.id, name: zone.name });
                        toast(`${texts.zoneChangedTo}${zone.name}`);
                        setOpen(false);
                      }}
                      className={clsx('menu-item focus-ring w-full text-left', current && 'bg-accent/15')}
                    >
                      {current ? <Check aria-hidden className="h-4 w-4 text-accent" /> : <span className="w-4" />}
                      <span className="flex min-w-0 flex-1 flex-col">
                        <span className="break-words text-ink">{zone.name}</span>
                        {current && (
                          <span
                            className="flex flex-wrap items-center gap-2 text-xs text-muted"
                            data-testid="zone-row-details"
                          >
                            <span>{texts.youAreHere}</span>
                            <span className="flex items-center gap-1">
                              <Laptop role="img" aria-label={texts.devicesInZoneLabel} className="h-3.5 w-3.5" />
                              {deviceCount}
                            </span>
                            {status === PlayStatus.PLAYING && <span className="text-accent">{texts.playing}</span>}
                          </span>
                        )}
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        {isOnline && (
          <div className="border-t border-line px-3 py-2 text-xs text-muted">
            {texts.dontSeeZone}{' '}
            <Link to={ROUTES.ZONE.BASE_URL} className="link" onClick={() => setOpen(false)}>
              {texts.addZone}
            </Link>
          </div>
        )}
      </Popover.Content>
    </Popover.Portal>
  );
}
