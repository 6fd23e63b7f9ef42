// The first screen after sign-in: which zone this computer plays.
import { useNavigate } from 'react-router-dom';
import { Speaker } from 'lucide-react';
import { texts } from '../../../texts';
import { useZoneStore } from '../../../stores/zoneStore';
import { useAccountZones } from '../../../components/useAccountZones';

export default function ZoneSelectionPage() {
  const zones = useAccountZones();
  const changeZone = useZoneStore((s) => s.changeZone);
  const navigate = useNavigate();
  return (
    <div className="flex min-h-full items-center justify-center p-6">
      <section className="flex w-full max-w-md flex-col gap-4">
        <img src="/assets/velmora.svg" alt={texts.logoAlt} className="mx-auto h-10" />
        <h1 className="text-center text-lg font-semibold text-ink">{texts.chooseZone}</h1>
        {zones.isLoading ? (
          <p className="text-center text-sm text-muted">{texts.loading}</p>
        ) : zones.data.length === 0 ? (
          <p className="text-center text-sm text-muted">{texts.noZones}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {zones.data.map((zone) => (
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
                  <span>{zone.name}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
