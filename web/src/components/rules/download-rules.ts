// Pure rules of the download control and the downloaded pages.

export type CatalogueStatus = 'invoked' | 'loading' | 'downloaded' | 'not_downloaded';

// The id under which the zone's fallback song is stored; never listed.
export const BACKUP_ENTRY_ID = 'backup';

export interface StoredPlaylist {
  id: string;
  name?: string;
  status?: string;
  position?: number;
}

// The downloaded page's cards: every stored playlist but the backup entry,
// by ascending position.
export function downloadedCards(playlists: Record<string, unknown>): StoredPlaylist[] {
  return Object.entries(playlists)
    .filter(([id, entry]) => id !== BACKUP_ENTRY_ID && typeof entry === 'object' && entry !== null)
    .map(([id, entry]) => ({ ...(entry as StoredPlaylist), id }))
    .sort((a, b) => (a.position ?? Number.MAX_SAFE_INTEGER) - (b.position ?? Number.MAX_SAFE_INTEGER));
}

export function isCardPlayable(entry: StoredPlaylist): boolean {
  return entry.status === 'downloaded';
}

export function sameSongs(playlistSongIds: readonly string[], downloadedIds: readonly string[]): boolean {
  const stored = new Set(downloadedIds);
  return playlistSongIds.length === downloadedIds.length && playlistSongIds.every((id) => stored.has(id));
}

// What a read of the catalogue means for the control's "downloaded" flag:
// undefined leaves it as it is; `reload` asks for the catalogue to be read again.
export function flagAfterRead(
  status: CatalogueStatus,
  playlistSongIds: readonly string[],
  downloadedIds: readonly string[],
): { downloaded?: boolean; reload: boolean } {
  if (status === 'not_downloaded') return { downloaded: false, reload: true };
  if (status === 'downloaded' && sameSongs(playlistSongIds, downloadedIds)) return { downloaded: true, reload: false };
  return { reload: false };
}

export interface OpeningPlan {
  startPoll: boolean;
  downloadAgain: boolean;
  markDownloaded: boolean;
  deleteExceeding: boolean;
}

// What the control does when the view opens or the song list changes.
export function planOnOpen(
  status: CatalogueStatus,
  busy: boolean,
  playlistSongIds: readonly string[],
  downloadedIds: readonly string[],
): OpeningPlan {
  const plan = { startPoll: false, downloadAgain: false, markDownloaded: false, deleteExceeding: false };
  if (playlistSongIds.length === 0) return plan;
  if (status === 'loading' && !busy) return { ...plan, startPoll: true };
  const stored = new Set(downloadedIds);
  const missing = playlistSongIds.some((id) => !stored.has(id));
  plan.downloadAgain = status === 'downloaded' && missing;
  if (!sameSongs(playlistSongIds, downloadedIds)) {
    plan.markDownloaded = !missing;
    plan.deleteExceeding = true;
  }
  return plan;
}

// The native side answers this text in place of a size when it cannot count.
export const USAGE_FAILURE_TEXT = 'Could not retrieve memory usage.';

export function usageAnswer(answer: unknown): { ok: true; text: string } | { ok: false } {
  if (typeof answer !== 'string' || answer.trim() === '' || answer === USAGE_FAILURE_TEXT) return { ok: false };
  return { ok: true, text: answer };
}
