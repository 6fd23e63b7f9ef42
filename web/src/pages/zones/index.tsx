// The account's zones: list, create, rename and delete.
import { useState } from 'react';
import * as Menu from '@radix-ui/react-dropdown-menu';
import { MoreVertical, Pencil, Plus } from 'lucide-react';
import type { ZoneSummary } from '../../stores/records';
import { screenTexts as t } from '../../texts';
import { ZoneForm } from '../../components/zones/ZoneForm';
import { useZoneList } from '../../components/zones/useZoneList';
import { ZoneListStates } from '../../components/zones/ZoneListStates';
import { useConfirm } from '../../components/ConfirmationProvider';
import { canDeleteZones } from '../../components/rules/zone-list-rules';

function ZoneItem({
  zone,
  deletable,
  list,
}: {
  zone: ZoneSummary;
  deletable: boolean;
  list: ReturnType<typeof useZoneList>;
}) {
  const [editing, setEditing] = useState(false);
  const { confirm } = useConfirm();
  // A zone's settings go with it: it is deleted only once confirmed.
  const askToDelete = () =>
    confirm({ title: t.areYouSure, description: t.deleteZoneQuestion(zone.name), onConfirm: () => list.remove(zone) });
  if (editing) {
    return (
      <li className="rounded-md bg-panel p-2" data-zone-id={zone.id}>
        <ZoneForm
          initial={zone.name}
          onCancel={() => setEditing(false)}
          onSubmit={(name) => {
            setEditing(false);
            void list.rename(zone, name);
          }}
        />
      </li>
    );
  }
  return (
    <li className="flex items-center gap-2 rounded-md bg-panel px-2 py-2" data-zone-id={zone.id}>
      <button
        type="button"
        className="icon-btn focus-ring"
        aria-label={`${t.editZone}: ${zone.name}`}
        title={t.editZone}
        onClick={() => setEditing(true)}
      >
        <Pencil aria-hidden className="h-4 w-4" />
      </button>
      <span className="flex-1 truncate text-sm text-ink" data-testid="zone-name">
        {zone.name}
      </span>
      <Menu.Root>
        <Menu.Trigger className="icon-btn focus-ring" aria-label={`${t.zoneOptions}: ${zone.name}`}>
          <MoreVertical aria-hidden className="h-4 w-4" />
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content className="menu z-30 min-w-40" align="end">
            <Menu.Item className="menu-item" onSelect={() => setEditing(true)}>
              {t.editZone}
            </Menu.Item>
            {deletable && (
              <Menu.Item className="menu-item text-danger" onSelect={askToDelete}>
                {t.deleteZone}
              </Menu.Item>
            )}
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </li>
  );
}

export default function ZonesPage() {
  const list = useZoneList();
  const [adding, setAdding] = useState(false);
  return (
    <div className="flex max-w-2xl flex-col gap-4 p-4 sm:p-6">
      <h1 className="text-2xl font-semibold text-ink">{t.zones}</h1>
      <p className="text-sm text-muted">{t.zonesIntro}</p>
      <ZoneListStates zones={list}>
        {(zones) => (
          <ul className="flex flex-col gap-2" data-testid="zone-list">
            {zones.map((zone) => (
              <ZoneItem key={zone.id} zone={zone} deletable={canDeleteZones(zones.length)} list={list} />
            ))}
          </ul>
        )}
      </ZoneListStates>
      {adding ? (
        <div className="rounded-md bg-panel p-2">
          <ZoneForm
            onCancel={() => setAdding(false)}
            onSubmit={(name) => {
              setAdding(false);
              void list.create(name);
            }}
          />
        </div>
      ) : (
        <div>
          <button type="button" className="btn-secondary flex items-center gap-2" onClick={() => setAdding(true)}>
            <Plus aria-hidden className="h-4 w-4" />
            {t.newZone}
          </button>
        </div>
      )}
    </div>
  );
}
