import { describe, expect, it } from 'vitest';
import { NO_ACCOUNT_MESSAGE, type CategoryTag } from '../../shared/records';
import { categoryRows, mustSignOutAfter, nextGridPage } from './catalogue-rules';

const category = (id: string, tagIds: CategoryTag[]) => ({ id, tagIds });

describe('category rows', () => {
  it('lists a category in every row it is tagged for, rows in tag order, empty rows left out', () => {
    const rows = categoryRows([category('calm', [11, 5]), category('spa', [8]), category('none', [])]);
    expect(rows.map((row) => [row.title, row.categories.map((c) => c.id)])).toEqual([
      ['Elevated Atmosphere', ['calm']],
      ['Holistic', ['spa']],
      ['Duration', ['calm']],
    ]);
  });

  it('shows no row without categories', () => {
    expect(categoryRows([])).toEqual([]);
  });
});

describe('endless grid paging', () => {
  it.each([
    [[], 1],
    [[[1, 2]], 2],
    [[[1], [2]], 3],
    [[[1], []], undefined],
  ])('after pages %j the next page is %j', (pages, next) => {
    expect(nextGridPage(pages)).toBe(next);
  });
});

describe('account check', () => {
  it.each([
    [{ status: 403, message: NO_ACCOUNT_MESSAGE }, 'acc-1', true],
    [{ status: 403, message: NO_ACCOUNT_MESSAGE }, 'null', false],
    [{ status: 403, message: 'Forbidden' }, 'acc-1', false],
    [{ status: 404, message: NO_ACCOUNT_MESSAGE }, 'acc-1', false],
    [null, 'acc-1', false],
  ])('%j with account %s signs out: %s', (failure, account, out) => {
    expect(mustSignOutAfter(failure, account, NO_ACCOUNT_MESSAGE)).toBe(out);
  });
});
