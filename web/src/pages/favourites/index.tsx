// The user's favourite playlists and songs.
import { ContextType, FAVOURITES_CONTEXT_ID } from '../../shared/records';
import { failureTexts as f, screenTexts as t } from '../../texts';
import { ListPlayButton, SectionTitle } from '../../components/catalogue/bits';
import { Failed, Loading } from '../../components/ScreenStates';
import { failureText } from '../../components/failures';
import { PlaylistCard, PlaylistGrid } from '../../components/catalogue/PlaylistCard';
import { SongListHeader, SongRows } from '../../components/catalogue/SongList';
import { useFavourites } from '../../components/catalogue/useFavourites';
import { longDurationText, songCountText, totalSeconds } from '../../components/rules/text-forms';
import { isContext, useQueueData, useZoneConnection } from '../../components/player/zone-hooks';
import { log } from '../../native/log';

function Empty({ title, hint }: { title: string; hint: string }) {
  return (
    <div className="rounded-lg border border-dashed border-line p-6 text-center">
      <p className="text-sm text-ink">{title}</p>
      <p className="mt-1 text-xs text-muted">{hint}</p>
    </div>
  );
}

export default function FavouritesPage() {
  const favourites = useFavourites();
  const connection = useZoneConnection();
  const data = useQueueData();
  if (favourites.failure) {
    return <Failed message={f.favouritesFailed} detail={failureText(favourites.failure)} onRetry={favourites.retry} />;
  }
  if (favourites.isLoading) return <Loading onRetry={favourites.retry} />;
  const songs = favourites.favouriteSongs;
  const current = isContext(data?.context, ContextType.FAVOURITES, FAVOURITES_CONTEXT_ID);
  const playAt = (index: number) =>
    Promise.resolve(connection?.queue.initFavoriteSongs({ songs, playingQueueIndex: index })).catch((error: unknown) =>
      log.error('Could not play the favourites', error),
    );
  return (
    <div className="flex flex-col gap-8 p-4 sm:p-6">
      <h1 className="text-2xl font-semibold text-ink">{t.favourites}</h1>
      <section>
        <SectionTitle>{t.playlists}</SectionTitle>
        {favourites.favouritePlaylists.length === 0 ? (
          <Empty title={t.noFavouritePlaylists} hint={t.noFavouritePlaylistsHint} />
        ) : (
          <PlaylistGrid>
            {favourites.favouritePlaylists.map((playlist) => (
              <PlaylistCard key={playlist.id} playlist={playlist} />
            ))}
          </PlaylistGrid>
        )}
      </section>
      <section data-testid="favourite-songs">
        <SectionTitle>{t.songs}</SectionTitle>
        <p className="mb-3 text-sm text-muted">
          {songCountText(songs.length)}
          {songs.length > 0 && ` \u00b7 ${longDurationText(totalSeconds(songs))}`}
        </p>
        {songs.length === 0 ? (
          <Empty title={t.noFavouriteSongs} hint={t.noFavouriteSongsHint} />
        ) : (
          <>
            <div className="mb-4">
              <ListPlayButton current={current} onPlay={() => void playAt(0)} />
            </div>
            <SongListHeader />
            <SongRows
              songs={songs}
              isCurrentList={current}
              onPlayAt={(index) => void playAt(index)}
              onRemove={(song) => void favourites.handleDeleteSongFromFavourites(song)}
            />
          </>
        )}
      </section>
    </div>
  );
}
