import { useEffect, useState } from 'react';
import { invoke, isNative } from './native/ipc';

interface Speaker {
  id: string;
  name: string;
}

// Until the full interface arrives: the product name and the speakers that
// the native side reports.
export function App() {
  const [speakers, setSpeakers] = useState<Speaker[]>([]);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!isNative()) return;
    invoke<Speaker[]>('get_speakers')
      .then((list) => setSpeakers(Array.isArray(list) ? list : []))
      .catch((error: unknown) => {
        console.error('get_speakers failed', error);
        setFailure(String(error));
      });
  }, []);

  return (
    <main style={{ fontFamily: 'sans-serif', padding: 24 }}>
      <h1>Velmora</h1>
      <h2>Speakers</h2>
      {failure !== null && <p id="speakers-error">{failure}</p>}
      <ul id="speakers">
        {speakers.map((speaker) => (
          <li key={speaker.id}>{speaker.name}</li>
        ))}
      </ul>
    </main>
  );
}
