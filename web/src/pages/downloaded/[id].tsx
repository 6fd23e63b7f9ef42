// A downloaded playlist, played from its files.
import { Navigate, useParams } from 'react-router-dom';
import type { Playlist } from '../../shared/records';
import { useDownloadedPlaylists } from '../../components/catalogue/downloads';
import { PlaylistView } from '../../components/catalogue/PlaylistView';
import { BACKUP_ENTRY_ID } from '../../components/rules/download-rules';
import { Spinner } from '../../components/catalogue/bits';

export default function DownloadedPlaylistPage() {
  const { id = '' } = useParams();
  const { playlists, loaded } = useDownloadedPlaylists();
  if (!loaded) return <Spinner />;
  const entry = id === BACKUP_ENTRY_ID ? undefined : (playlists[id] as Playlist | undefined);
  if (!entry || typeof entry !== 'object') return <Navigate to={`/playlist/${id}`} replace />;
  return <PlaylistView playlist={entry} />;
}
