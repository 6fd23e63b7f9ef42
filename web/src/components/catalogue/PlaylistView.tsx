// A playlist with its controls and songs; also the downloaded playlist page.
import { ContextType, type Playlist } from '../../shared/records';
import { screenTexts as t } from '../../texts';
import { CachedImage } from '../CachedImage';
import { longDurationText, songCountText, totalSeconds } from '../rules/text-forms';
import { playlistSongsOf } from '../player/current-song';
import { isContext, useQueueData, useZoneConnection } from '../player/zone-hooks';
import { BackButton, HeartButton, ListPlayButton } from './bits';
import { DownloadControl } from './DownloadControl';
import { SongListHeader, SongRows } from './SongList';
import { useFavourites } from './useFavourites';
import { log } from '../../native/log';

export function PlaylistView({ playlist }: { playlist: Playlist }) {
  const connection = useZoneConnection();
  const data = useQueueData();
  const favourites = useFavourites();
  const songs = playlistSongsOf(playlist);
  const current = isContext(data?.context, ContextType.PLAYLIST, playlist.id);
  const playAt = (index: number) =>
    Promise.resolve(connection?.queue.initPlaylist({ playlist, playingQueueIndex: index })).catch((error: unknown) =>
      log.error('Could not play the playlist', error),
    );
  const favourite = favourites.isFavouritedPlaylist(playlist.id);

  return (
    <article className="flex flex-col gap-6 p-4 sm:p-6" data-testid="playlist-view" data-playlist-id={playlist.id}>
      <div className="flex items-start gap-4">
        <BackButton />
      </div>
      <header className="flex flex-col gap-4 sm:flex-row sm:items-end">
        <div className="rounded-xl p-2" style={{ backgroundColor: '#F0EAD6' }}>
          <CachedImage path={playlist.image?.filePath} alt="" className="h-40 w-40 rounded-lg sm:h-48 sm:w-48" />
        </div>
        <div className="flex min-w-0 flex-col gap-2">
          <span className="text-xs uppercase tracking-wide text-muted">{t.playlist}</span>
          <h1 className="text-2xl font-semibold text-ink sm:text-3xl">{playlist.name}</h1>
          <p className="text-sm text-muted">
            <span data-testid="song-count">{songCountText(songs.length)}</span>
            {songs.length > 0 && (
              <>
                {' \u00b7 '}
                <span data-testid="total-length">{longDurationText(totalSeconds(songs))}</span>
              </>
            )}
          </p>
          {playlist.description && <p className="max-w-prose text-sm text-muted">{playlist.description}</p>}
        </div>
      </header>
      {songs.length > 0 && (
        <div className="flex items-center gap-3">
          <ListPlayButton current={current} onPlay={() => void playAt(0)} />
          <HeartButton
            filled={favourite}
            onToggle={() =>
              void (favourite
                ? favourites.handleDeletePlaylistFromFavourites(playlist)
                : favourites.handleAddPlaylistToFavourites(playlist))
            }
          />
          <DownloadControl playlist={playlist} />
        </div>
      )}
      {songs.length > 0 && (
        <section>
          <SongListHeader />
          <SongRows
            songs={songs}
            isCurrentList={current}
            imageOf={(song) => playlist.image?.filePath ?? song.image?.filePath}
            onPlayAt={(index) => void playAt(index)}
            favourites={favourites}
          />
        </section>
      )}
    </article>
  );
}
