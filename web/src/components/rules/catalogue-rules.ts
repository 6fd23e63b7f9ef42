// Pure rules of the home, category and playlist screens.
import { CategoryTag, type Category } from '../../shared/records';

// The home page's category rows, in the order they are shown.
export const CATEGORY_ROWS: ReadonlyArray<{ key: keyof typeof CategoryTag; tag: CategoryTag; title: string }> = [
  { key: 'ELEVATED_ATMOSPHERE', tag: CategoryTag.ELEVATED_ATMOSPHERE, title: 'Elevated Atmosphere' },
  { key: 'GUEST_PERSONALIZATION', tag: CategoryTag.GUEST_PERSONALIZATION, title: 'Guest Personalization' },
  {
    key: 'THERAPEUTIC_PERSONALIZATION',
    tag: CategoryTag.THERAPEUTIC_PERSONALIZATION,
    title: 'Therapeutic Personalization',
  },
  { key: 'HOLISTIC', tag: CategoryTag.HOLISTIC, title: 'Holistic' },
  { key: 'TOUCHLESS_WELLNESS', tag: CategoryTag.TOUCHLESS_WELLNESS, title: 'Touchless Wellness' },
  { key: 'BRAND_PARTNERSHIPS', tag: CategoryTag.BRAND_PARTNERSHIPS, title: 'Brand Partnerships' },
  { key: 'DURATION', tag: CategoryTag.DURATION, title: 'Duration' },
];

export interface CategoryRow<C> {
  title: string;
  categories: C[];
}

// A category goes into every row whose tag it carries; empty rows are left out.
export function categoryRows<C extends Pick<Category, 'tagIds'>>(categories: readonly C[]): CategoryRow<C>[] {
  return CATEGORY_ROWS.map((row) => ({
    title: row.title,
    categories: categories.filter((category) => (category.tagIds ?? []).includes(row.tag)),
  })).filter((row) => row.categories.length > 0);
}

// The endless grid asks for the next page only while the last one had playlists.
export function nextGridPage(pages: readonly (readonly unknown[])[]): number | undefined {
  if (pages.length === 0) return 1;
  return pages[pages.length - 1].length === 0 ? undefined : pages.length + 1;
}

// The account check: a 403 "no account" answer signs the user out, unless
// the stored account id is the text "null".
export function mustSignOutAfter(
  failure: { status?: number; message?: string } | null | undefined,
  storedAccountId: string | null | undefined,
  noAccountMessage: string,
): boolean {
  return failure?.status === 403 && failure.message === noAccountMessage && storedAccountId !== 'null';
}
