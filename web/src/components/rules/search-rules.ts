// Pure rules of the search page.

export function isBlankQuery(query: string): boolean {
  return query.trim() === '';
}

// Hands out a ticket per search; only the latest ticket's answer may be shown.
export class LatestOnly {
  private latest = 0;

  begin(): number {
    this.latest += 1;
    return this.latest;
  }

  isLatest(ticket: number): boolean {
    return ticket === this.latest;
  }
}

// Whether another page of hits exists after `loadedPages` pages.
export function hasMoreHits(found: number, loadedPages: number, perPage: number): boolean {
  return loadedPages * perPage < found;
}

export function noResultsShown(query: string, finished: boolean, hitCount: number): boolean {
  return finished && !isBlankQuery(query) && hitCount === 0;
}
