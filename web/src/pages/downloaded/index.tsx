// The playlists of the offline catalogue; reachable offline.
import { ContextType, type Playlist } from '../../shared/records';
import { useOnlineStore } from '../../stores/onlineStore';
import { useDownloadedPlaylists } from '../../components/catalogue/downloads';
import { screenTexts as t } from '../../texts';
import { CachedImage } from '../../components/CachedImage';
import { CardFrame, PlayOverlay, PlaylistGrid } from '../../components/catalogue/PlaylistCard';
import { downloadedCards, isCardPlayable, type StoredPlaylist } from '../../components/rules/download-rules';
import { isContext, useQueueData, useZoneConnection } from '../../components/player/zone-hooks';
import { log } from '../../native/log';

function DownloadedCard({ entry }: { entry: StoredPlaylist & Partial<Playlist> }) {
  const connection = useZoneConnection();
  const data = useQueueData();
  const playable = isCardPlayable(entry);
  const active = isContext(data?.context, ContextType.PLAYLIST, entry.id);
  const play = () => {
    if (!playable) return;
    Promise.resolve(connection?.queue.initPlaylist({ playlist: entry as Playlist })).catch((error: unknown) =>
      log.error('Could not play the downloaded playlist', error),
    );
  };
  return (
    <CardFrame
      id={entry.id}
      to={`/downloaded/${entry.id}`}
      disabled={!playable}
      name={entry.name ?? ''}
      image={<CachedImage path={entry.image?.filePath} alt="" className="h-full w-full" spinner />}
      overlay={playable ? <PlayOverlay active={active} name={entry.name ?? ''} onPlay={play} /> : null}
    />
  );
}

export default function DownloadedPage() {
  const { playlists } = useDownloadedPlaylists();
  const isOnline = useOnlineStore((s) => s.isOnline);
  const cards = downloadedCards(playlists);
  return (
    <div className="flex flex-col gap-4 p-4 sm:p-6">
      <h1 className="text-2xl font-semibold text-ink">{t.downloaded}</h1>
      <h2 className="text-lg font-semibold text-ink">{t.playlists}</h2>
      {cards.length === 0 ? (
        <div className="rounded-lg border border-dashed border-line p-6 text-center" data-testid="no-downloads">
          <p className="text-sm text-ink">{t.noDownloads}</p>
          <p className="mt-1 text-xs text-muted">{isOnline ? t.noDownloadsOnline : t.noDownloadsOffline}</p>
        </div>
      ) : (
        <PlaylistGrid>
          {cards.map((entry) => (
            <DownloadedCard key={entry.id} entry={entry as StoredPlaylist & Partial<Playlist>} />
          ))}
        </PlaylistGrid>
      )}
    </div>
  );
}
