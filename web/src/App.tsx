import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { isNative } from './native/ipc';
import { NativeService } from './native/NativeService';
import type { SpeakerResponse } from './native/types';
import { signOut } from './stores/session';
import { useSettingsStore } from './stores/settingsStore';
import { texts } from './texts';

// Until the screens arrive: the product name, the speakers that the native
// side reports, the Advanced Mode setting and sign-out.
export function App() {
  const [speakers, setSpeakers] = useState<SpeakerResponse[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const advancedMode = useSettingsStore((state) => state.advancedMode);
  const setAdvancedMode = useSettingsStore((state) => state.setAdvancedMode);
  const queryClient = useQueryClient();

  useEffect(() => {
    if (!isNative()) return;
    NativeService.getSpeakers()
      .then((list) => setSpeakers(Array.isArray(list) ? list : []))
      .catch((error: unknown) => {
        console.error('get_speakers failed', error);
        setFailure(String(error));
      });
  }, []);

  return (
    <main className="p-6 font-sans">
      <h1 className="text-2xl font-semibold">{texts.appName}</h1>
      <h2 className="mt-4 text-lg">{texts.speakers}</h2>
      {failure !== null && <p id="speakers-error">{failure}</p>}
      <ul id="speakers" className="list-disc pl-6">
        {speakers.map((speaker) => (
          <li key={speaker.device.id}>{speaker.device.device_name}</li>
        ))}
      </ul>
      <label className="mt-4 flex items-center gap-2">
        <input id="advanced-mode" type="checkbox" checked={advancedMode} onChange={(event) => setAdvancedMode(event.target.checked)} />
        {texts.advancedMode}
      </label>
      <button id="log-out" type="button" className="mt-4 rounded border px-3 py-1" onClick={() => void signOut({ clearQueryCache: () => queryClient.clear() })}>
        {texts.logOut}
      </button>
    </main>
  );
}
