import { describe, expect, it } from 'vitest';
import {
  BACKUP_ENTRY_ID,
  downloadedCards,
  flagAfterRead,
  isCardPlayable,
  planOnOpen,
  usageAnswer,
  type CatalogueStatus,
} from './download-rules';
import { LatestOnly, hasMoreHits, isBlankQuery, noResultsShown } from './search-rules';
import { canDeleteZones, selectionAfterDeletion, withNewZone, withRenamedZone, withoutZone } from './zone-list-rules';

describe('zone list changes', () => {
  const zones = [
    { id: 'z1', name: 'Lobby' },
    { id: 'z2', name: 'Treatment Room' },
  ];

  it('appends a new zone with the time as its id', () => {
    expect(withNewZone(zones, 'Bar area', 1_700_000_000_123)[2]).toEqual({ id: '1700000000123', name: 'Bar area' });
  });

  it('renames and removes by id', () => {
    expect(withRenamedZone(zones, 'z2', 'Spa')[1].name).toBe('Spa');
    expect(withoutZone(zones, 'z1').map((z) => z.id)).toEqual(['z2']);
  });

  it.each([
    ['the selected zone moves to the first remaining', 'z1', 'z1', 'z2'],
    ['another selection stays', 'z1', 'z2', 'z2'],
    ['no selection stays none', 'z1', undefined, undefined],
  ])('%s', (_, deleted, selected, after) => {
    expect(selectionAfterDeletion(withoutZone(zones, deleted), deleted, selected)).toBe(after);
  });

  it('offers deletion only with more than one zone', () => {
    expect([canDeleteZones(1), canDeleteZones(2)]).toEqual([false, true]);
  });
});

describe('downloaded cards', () => {
  it('lists stored playlists by position without the backup entry', () => {
    const cards = downloadedCards({
      p2: { id: 'p2', status: 'downloaded', position: 2 },
      [BACKUP_ENTRY_ID]: { id: BACKUP_ENTRY_ID, status: 'downloaded', position: 0 },
      p1: { id: 'p1', status: 'loading', position: 1 },
      legacy: true,
    });
    expect(cards.map((c) => [c.id, isCardPlayable(c)])).toEqual([
      ['p1', false],
      ['p2', true],
    ]);
  });
});

describe('download control', () => {
  const songs = ['a', 'b', 'c'];
  it.each<[CatalogueStatus, string[], { downloaded?: boolean; reload: boolean }]>([
    ['not_downloaded', [], { downloaded: false, reload: true }],
    ['downloaded', ['c', 'b', 'a'], { downloaded: true, reload: false }],
    ['downloaded', ['a', 'b'], { reload: false }],
    ['loading', ['a'], { reload: false }],
    ['invoked', [], { reload: false }],
  ])('a read of %s with %j stored', (status, stored, result) => {
    expect(flagAfterRead(status, songs, stored)).toEqual(result);
  });

  it.each<[string, CatalogueStatus, boolean, string[], string[], Partial<Record<string, boolean>>]>([
    ['a running download is followed', 'loading', false, songs, ['a'], { startPoll: true }],
    ['a running download already followed is left alone', 'loading', true, songs, songs, {}],
    [
      'a playlist that gained a song downloads again',
      'downloaded',
      false,
      songs,
      ['a', 'b'],
      { downloadAgain: true, deleteExceeding: true },
    ],
    [
      'a playlist that lost a song keeps its mark and drops the file',
      'downloaded',
      false,
      ['a', 'b'],
      songs,
      { markDownloaded: true, deleteExceeding: true },
    ],
    ['an exact download needs nothing', 'downloaded', false, songs, songs, {}],
    ['a playlist without songs needs nothing', 'downloaded', false, [], ['a'], {}],
  ])('%s', (_, status, busy, playlistSongs, stored, expected) => {
    const plan = planOnOpen(status, busy, playlistSongs, stored);
    const set = Object.fromEntries(Object.entries(plan).filter(([, value]) => value));
    expect(set).toEqual(expected);
  });

  it.each([
    ['1.2 GB', { ok: true, text: '1.2 GB' }],
    ['0 B', { ok: true, text: '0 B' }],
    ['Could not retrieve memory usage.', { ok: false }],
    ['', { ok: false }],
    [42, { ok: false }],
  ])('a usage answer %j', (answer, result) => {
    expect(usageAnswer(answer)).toEqual(result);
  });
});

describe('search', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['\t\n', true],
    [' calm ', false],
  ])('%j is blank: %s', (query, blank) => {
    expect(isBlankQuery(query)).toBe(blank);
  });

  it('only the latest search is shown, whatever order the answers come in', () => {
    const gate = new LatestOnly();
    const older = gate.begin();
    const newer = gate.begin();
    expect(gate.isLatest(newer)).toBe(true);
    expect(gate.isLatest(older)).toBe(false);
  });

  it.each([
    [31, 1, true],
    [30, 2, false],
    [15, 1, false],
    [0, 0, false],
  ])('%i found after %i pages: more %s', (found, pages, more) => {
    expect(hasMoreHits(found, pages, 15)).toBe(more);
  });

  it.each([
    ['calm', true, 0, true],
    ['calm', false, 0, false],
    ['  ', true, 0, false],
    ['calm', true, 3, false],
  ])('"No results found" for %j finished %s with %i hits: %s', (query, finished, hits, shown) => {
    expect(noResultsShown(query, finished, hits)).toBe(shown);
  });
});
