// A playlist, read with its signed song addresses.
import { useParams } from 'react-router-dom';
import { useQuery } from '@tanstack/react-query';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { QueryStates } from '../../components/ScreenStates';
import { failureTexts as f } from '../../texts';
import { PlaylistView } from '../../components/catalogue/PlaylistView';
import { playlistQuery } from '../../api/queries';
import { useAccountCheck } from '../../components/catalogue/useAccountCheck';

export default function PlaylistPage() {
  const { id = '' } = useParams();
  const { client } = useVelMoraContext();
  const query = useQuery({ ...playlistQuery(client, id, true), enabled: id !== '' });
  useAccountCheck(query.error);
  return (
    <QueryStates query={query} missing={f.playlistMissing}>
      {(playlist) => <PlaylistView playlist={playlist} />}
    </QueryStates>
  );
}
