// Offers to move the zone here while another device plays it; once per
// zone selection, never on the zones page.
import { useEffect, useRef, useState } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { useLocation } from 'react-router-dom';
import { useZoneStore } from '../../stores/zoneStore';
import { screenTexts as t } from '../../texts';
import { machineKind, shouldOfferTakeOver, takeOverTitle } from '../rules/player-rules';
import { useActiveDevice, useZoneConnection } from './zone-hooks';
import { activeElement, restoreFocus } from '../focus';

export function TakeOverDialog() {
  const zone = useZoneStore((s) => s.selected);
  const zoneCount = useZoneStore((s) => s.zones.length);
  const connection = useZoneConnection();
  const { active, home } = useActiveDevice();
  const onZonesPage = /^\/zones\/?$/.test(useLocation().pathname);
  const [shownFor, setShownFor] = useState<string | undefined>();
  const [open, setOpen] = useState(false);
  const opener = useRef<HTMLElement | null>(null);

  const activeHere = !!active && active.deviceId === home?.deviceId;
  // A new zone, or this device becoming the active one, allows the offer again.
  useEffect(() => {
    if (activeHere) setShownFor(undefined);
  }, [activeHere]);
  useEffect(() => {
    setShownFor((current) => (current === zone.id ? current : undefined));
  }, [zone.id]);
  useEffect(() => {
    if (onZonesPage) {
      setOpen(false);
      return;
    }
    const offer = shouldOfferTakeOver({
      zoneId: zone.id || undefined,
      activeDeviceId: active?.deviceId,
      thisDeviceId: home?.deviceId,
      onZonesPage,
      shownForZone: shownFor,
    });
    if (offer) {
      opener.current = activeElement();
      setShownFor(zone.id);
      setOpen(true);
    }
  }, [zone.id, active?.deviceId, home?.deviceId, onZonesPage, shownFor]);

  const listenHere = () => {
    if (home && connection) void connection.device.active(home.deviceId);
    setOpen(false);
  };

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
        <Dialog.Content
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            restoreFocus(opener.current);
          }}
          className="dialog fixed left-1/2 top-1/2 z-50 w-[min(92vw,26rem)] -translate-x-1/2 -translate-y-1/2"
          data-testid="take-over"
        >
          <Dialog.Title className="text-sm text-muted">{takeOverTitle(zone.name, zoneCount)}</Dialog.Title>
          <Dialog.Description className="mt-1 text-lg font-semibold text-ink">
            {active?.name || t.anotherDevice}
          </Dialog.Description>
          <div className="mt-6 flex justify-end gap-2">
            <button type="button" className="btn-secondary" onClick={() => setOpen(false)}>
              {t.continue}
            </button>
            <button type="button" className="btn-primary" onClick={listenHere}>
              {t.listenOnThis + machineKind(navigator.userAgent)}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
