// A category: its playlists and its songs.
import { useParams } from 'react-router-dom';
import { useQuery } from '@tanstack/react-query';
import { ContextType, FAVOURITES_CONTEXT_ID, type CategoryWithContent } from '../../shared/records';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { failureTexts as f, screenTexts as t } from '../../texts';
import { BackButton, SectionTitle } from '../../components/catalogue/bits';
import { QueryStates } from '../../components/ScreenStates';
import { PlaylistCard, PlaylistGrid } from '../../components/catalogue/PlaylistCard';
import { SongListHeader, SongRows } from '../../components/catalogue/SongList';
import { categoryQuery } from '../../api/queries';
import { useAccountCheck } from '../../components/catalogue/useAccountCheck';
import { useFavourites } from '../../components/catalogue/useFavourites';
import { longDurationText, songCountText, totalSeconds } from '../../components/rules/text-forms';
import { imageAddress } from '../../native/image-cache';
import { isContext, useQueueData, useZoneConnection } from '../../components/player/zone-hooks';
import { log } from '../../native/log';

export default function CategoryPage() {
  const { id = '' } = useParams();
  const { client } = useVelMoraContext();
  const query = useQuery({ ...categoryQuery(client, id), enabled: id !== '' });
  useAccountCheck(query.error);
  const favourites = useFavourites();
  const connection = useZoneConnection();
  const data = useQueueData();
  return (
    <QueryStates query={query} missing={f.categoryMissing}>
      {(category) => (
        <CategoryView category={category} favourites={favourites} connection={connection} current={data} />
      )}
    </QueryStates>
  );
}

function CategoryView({
  category,
  favourites,
  connection,
  current: data,
}: {
  category: CategoryWithContent;
  favourites: ReturnType<typeof useFavourites>;
  connection: ReturnType<typeof useZoneConnection>;
  current: ReturnType<typeof useQueueData>;
}) {
  const songs = category.songs ?? [];
  const playlists = category.playlists ?? [];
  const image = imageAddress(category.image?.filePath, 'screens');
  return (
    <article className="flex flex-col gap-6 p-4 sm:p-6" data-testid="category-view">
      <BackButton />
      <header className="flex flex-col gap-4 sm:flex-row sm:items-end">
        <div className="rounded-xl p-2" style={{ backgroundColor: category.backgroundColor }}>
          {image ? (
            <img src={image} alt="" className="h-40 w-40 rounded-lg object-cover sm:h-48 sm:w-48" />
          ) : (
            <div className="h-40 w-40 rounded-lg bg-raised" />
          )}
        </div>
        <div className="flex flex-col gap-2">
          <span className="text-xs uppercase tracking-wide text-muted">{t.category}</span>
          <h1 className="text-2xl font-semibold text-ink sm:text-3xl">{category.name}</h1>
          {songs.length > 0 && (
            <p className="text-sm text-muted">
              <span data-testid="song-count">{songCountText(songs.length)}</span>
              {' \u00b7 '}
              <span data-testid="total-length">{longDurationText(totalSeconds(songs))}</span>
            </p>
          )}
        </div>
      </header>
      {playlists.length > 0 && (
        <section>
          <SectionTitle>{t.playlists}</SectionTitle>
          <PlaylistGrid>
            {playlists.map((playlist) => (
              <PlaylistCard key={playlist.id} playlist={playlist} />
            ))}
          </PlaylistGrid>
        </section>
      )}
      {songs.length > 0 && (
        <section>
          <SectionTitle>{t.songs}</SectionTitle>
          <SongListHeader />
          <SongRows
            songs={songs}
            isCurrentList={isContext(data?.context, ContextType.FAVOURITES, FAVOURITES_CONTEXT_ID)}
            favourites={favourites}
            onPlayAt={(index) =>
              Promise.resolve(connection?.queue.initFavoriteSongs({ songs, playingQueueIndex: index })).catch(
                (error: unknown) => log.error('Could not play the songs', error),
              )
            }
          />
        </section>
      )}
    </article>
  );
}
