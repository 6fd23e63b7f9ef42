// The account's zone list as a screen shows it: loading, failed (with "Try
// again"), no zones, or the list drawn by `children`.
import type { ReactNode } from 'react';
import type { Zone } from '../../shared/records';
import { failureTexts as f, screenTexts as t } from '../../texts';
import { Failed, Loading } from '../ScreenStates';
import { failureText } from '../failures';
import type { AccountZones } from '../useAccountZones';

export function ZoneListStates({ zones, children }: { zones: AccountZones; children: (list: Zone[]) => ReactNode }) {
  if (zones.data.length > 0) return <>{children(zones.data)}</>;
  if (zones.error) return <Failed message={f.zonesFailed} detail={failureText(zones.error)} onRetry={zones.refetch} />;
  if (zones.isLoading) return <Loading onRetry={zones.refetch} />;
  return <p className="text-center text-sm text-muted">{t.noZones}</p>;
}
