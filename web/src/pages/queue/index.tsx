// The zone's queue: what plays next, reorderable by pointer or keyboard.
import { screenTexts as t } from '../../texts';
import { SongListHeader } from '../../components/catalogue/SongList';
import { QueueList } from '../../components/player/QueueList';
import { useQueueSongs } from '../../components/player/current-song';

export default function QueuePage() {
  const { items } = useQueueSongs();
  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <h1 className="text-2xl font-semibold text-ink">{t.musicQueue}</h1>
      {items.length > 0 ? (
        <>
          <h2 className="text-lg font-semibold text-ink">{t.upNext}</h2>
          <SongListHeader layout="queue" />
          <QueueList variant="page" />
        </>
      ) : (
        <p className="text-sm text-muted">{t.emptyQueue}</p>
      )}
    </div>
  );
}
