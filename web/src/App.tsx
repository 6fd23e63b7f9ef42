import { useEffect, useState } from 'react';
import { isNative } from './native/ipc';
import { NativeService } from './native/NativeService';
import type { SpeakerResponse } from './native/types';
import { texts } from './texts';

// Until the screens arrive: the product name and the speakers that the
// native side reports.
export function App() {
  const [speakers, setSpeakers] = useState<SpeakerResponse[]>([]);
  const [failure, setFailure] = useState<string | null>(null);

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
    </main>
  );
}
