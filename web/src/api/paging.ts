// Query parameters of the paged lists: page and pageSize go together, and
// only when either is set.

import type { QueryParams } from './HttpClient';

export interface Paging {
  page?: number;
  pageSize?: number;
}

export function pagingParams({ page, pageSize }: Paging = {}): QueryParams {
  return page !== undefined || pageSize !== undefined ? { page, pageSize } : {};
}

// Leaves out members that are not set.
export function only(params: QueryParams): QueryParams {
  return Object.fromEntries(Object.entries(params).filter(([, value]) => value !== undefined && value !== null));
}
