// A playlist, read with its signed song addresses.
import { useEffect } from 'react';
import { useParams } from 'react-router-dom';
import { useQuery } from '@tanstack/react-query';
import { toast } from 'sonner';
import { useVelMoraContext } from '../../api/VelMoraProvider';
import { Spinner } from '../../components/catalogue/bits';
import { PlaylistView } from '../../components/catalogue/PlaylistView';
import { playlistQuery } from '../../api/queries';
import { useAccountCheck } from '../../components/catalogue/useAccountCheck';
import { failureMessage } from '../../components/catalogue/useFavourites';

export default function PlaylistPage() {
  const { id = '' } = useParams();
  const { client } = useVelMoraContext();
  const query = useQuery({ ...playlistQuery(client, id, true), enabled: id !== '' });
  useAccountCheck(query.error);
  useEffect(() => {
    if (query.error) toast.error(failureMessage(query.error));
  }, [query.error]);
  if (query.isPending) return <Spinner />;
  return query.data ? <PlaylistView playlist={query.data} /> : null;
}
