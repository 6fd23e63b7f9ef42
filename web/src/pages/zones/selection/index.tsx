// The first screen after sign-in: which zone this computer plays.
import { Link, useNavigate } from 'react-router-dom';
import { ChevronRight, Speaker } from 'lucide-react';
import { useUser } from '../../../auth/UserProvider';
import { useZoneStore } from '../../../stores/zoneStore';
import { useAccountZones } from '../../../components/useAccountZones';
import { ZoneListStates } from '../../../components/zones/ZoneListStates';
import { screenTexts as t } from '../../../texts';

export default function ZoneSelectionPage() {
  const zones = useAccountZones();
  const { user } = useUser();
  const changeZone = useZoneStore((s) => s.changeZone);
  const navigate = useNavigate();
  return (
    <div className="flex min-h-full items-center justify-center p-6">
      <section className="flex w-full max-w-md flex-col gap-4">
        <h1 className="text-center text-2xl font-semibold text-ink">
          {t.welcome}
          {user?.firstName ?? ''}!
        </h1>
        <p className="text-center text-sm text-muted">{t.chooseZone}</p>
        <ZoneListStates zones={zones}>
          {(list) => (
            <ul className="flex flex-col gap-2">
              {list.map((zone) => (
                <li key={zone.id}>
                  <button
                    type="button"
                    className="btn-secondary flex w-full items-center gap-3 text-left"
                    onClick={() => {
                      changeZone({ id: zone.id, name: zone.name });
                      navigate('/');
                    }}
                  >
                    <Speaker aria-hidden className="h-5 w-5 text-accent" />
                    <span className="flex-1 truncate">{zone.name}</span>
                    <ChevronRight aria-hidden className="h-4 w-4 text-muted" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </ZoneListStates>
        <Link to="/zones" className="link text-center text-sm">
          {t.manageZones}
        </Link>
      </section>
    </div>
  );
}
