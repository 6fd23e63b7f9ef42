// The download control of a playlist: download, the spinner while the
// native side downloads, and delete once the playlist is on disk.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Download, Loader2, Trash2 } from 'lucide-react';
import { toast } from 'sonner';
import clsx from 'clsx';
import type { Playlist } from '../../shared/records';
import { useScreenDownloads } from './downloads';
import { useConfirm } from '../ConfirmationProvider';
import { screenTexts as t } from '../../texts';
import { flagAfterRead, planOnOpen } from '../rules/download-rules';
import { downloadRecordQuery } from '../native-queries';
import { playlistSongsOf } from '../player/current-song';
import { NOT_ENOUGH_SPACE } from '../../native/catalogue';
import { log } from '../../native/log';

// What the person reads for the reason the native side gave up a download.
function failureText(reason: string | undefined): string | undefined {
  if (reason === undefined) return undefined;
  return reason === NOT_ENOUGH_SPACE ? t.downloadNoSpace : t.downloadFailed;
}

export function DownloadControl({ playlist }: { playlist: Playlist }) {
  const downloads = useScreenDownloads();
  const { confirm } = useConfirm();
  const [downloaded, setDownloaded] = useState(false);
  const [busy, setBusy] = useState(false);
  // The last download's failure, as the catalogue keeps it until the next try.
  const [failure, setFailure] = useState<string | undefined>();
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const songs = playlistSongsOf(playlist);
  const songIds = songs.map((song) => song.id);
  const songKey = songIds.join(',');

  const settle = useCallback(
    (status: string) => {
      if (!mounted.current) return;
      setBusy(false);
      setDownloaded(status === 'downloaded');
      void downloads.reload();
    },
    [downloads],
  );

  const download = useCallback(async () => {
    setBusy(true);
    if (songs.length === 0) {
      toast.error(t.downloadFailed);
      log.error('Could not download songs: ' + playlist.id);
      setBusy(false);
      setDownloaded(false);
      return;
    }
    setFailure(undefined);
    try {
      const status = await downloads.download(playlist);
      const reason = status === 'downloaded' ? undefined : failureText(await downloads.failure(playlist.id));
      if (reason) toast.error(reason);
      settle(status);
    } catch (error) {
      log.error('Could not download songs: ' + playlist.id, error);
      toast.error(t.downloadFailed);
      settle('not_downloaded');
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [downloads, playlist, settle, songKey]);

  const remove = () =>
    confirm({
      title: t.areYouSure,
      description: t.deleteDownloadQuestion,
      onConfirm: async () => {
        setBusy(true);
        try {
          await downloads.remove(playlist);
        } catch (error) {
          toast.error(t.deleteFailed);
          log.error('Error deleting: ', error);
        } finally {
          if (mounted.current) setBusy(false);
        }
      },
    });

  // Every change of the playlist or of busy reads the catalogue again; the
  // query keeps only the answer to the latest read.
  const record = useQuery(downloadRecordQuery(downloads, playlist.id, songKey));
  const { refetch } = record;
  const readForBusy = useRef(busy);
  useEffect(() => {
    if (readForBusy.current === busy) return;
    readForBusy.current = busy;
    void refetch();
  }, [busy, refetch]);
  useEffect(() => {
    if (record.error) log.error('Could not read the download state', record.error);
  }, [record.error]);
  const read = record.data;
  useEffect(() => {
    if (!read) return;
    setFailure(failureText(read.failure));
    const { downloaded: flag, reload } = flagAfterRead(read.status, songIds, read.storedSongIds);
    if (flag !== undefined) setDownloaded(flag);
    if (reload) void downloads.reload();
    // The song ids are in the query's key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [read, downloads]);

  // On opening and whenever the song list changes: follow a running
  // download, download songs the playlist gained, drop songs it lost.
  useEffect(() => {
    if (songIds.length === 0) return;
    void (async () => {
      const status = await downloads.state(playlist.id);
      const stored = await downloads.downloadedSongIds(playlist.id);
      const plan = planOnOpen(status, busy, songIds, stored);
      if (plan.startPoll) {
        setBusy(true);
        settle(await downloads.follow(playlist.id));
        return;
      }
      if (plan.downloadAgain) void download();
      if (plan.markDownloaded) setDownloaded(true);
      if (plan.deleteExceeding) await downloads.deleteExceeding(songIds, playlist.id);
    })().catch((error: unknown) => log.error('Could not check the downloaded songs', error));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playlist.id, songKey]);

  // One button through the three states, so that the keyboard focus stays
  // on it while the download runs and when it ends; while busy it only
  // says so.
  const state = busy && !downloaded ? 'busy' : downloaded ? 'downloaded' : 'none';
  const label = state === 'busy' ? t.downloading : state === 'downloaded' ? t.deleteDownload : t.download;
  const press = () => {
    if (state === 'downloaded') remove();
    else if (state === 'none') void download();
  };
  const failureId = `download-failure-${playlist.id}`;
  const shownFailure = state === 'none' ? failure : undefined;
  return (
    <>
      <button
        type="button"
        className={clsx('icon-btn focus-ring h-10 w-10', state === 'busy' && 'cursor-progress text-muted')}
        aria-label={label}
        title={label}
        aria-busy={state === 'busy' || undefined}
        aria-disabled={state === 'busy' || undefined}
        aria-describedby={shownFailure ? failureId : undefined}
        onClick={press}
        data-download-state={state}
      >
        {state === 'busy' ? (
          <Loader2 aria-hidden className="h-5 w-5 animate-spin" />
        ) : state === 'downloaded' ? (
          <Trash2 aria-hidden className="h-5 w-5" />
        ) : (
          <Download aria-hidden className="h-5 w-5" />
        )}
      </button>
      {shownFailure && (
        <p id={failureId} role="status" className="text-sm text-danger" data-download-failure>
          {shownFailure}
        </p>
      )}
    </>
  );
}
