// A titled, horizontally scrolling row of category tiles.
import { Link } from 'react-router-dom';
import type { Category } from '../../shared/records';
import { screenTexts as t } from '../../texts';
import { imageAddress } from '../../native/image-cache';

export function CategoryRow({ title = t.categories, categories }: { title?: string; categories: Category[] }) {
  return (
    <section className="min-w-0" aria-label={title}>
      <h2 className="mb-3 text-lg font-semibold text-ink">{title}</h2>
      <ul className="flex gap-3 overflow-x-auto pb-2">
        {categories.map((category) => (
          <li key={category.id} className="w-36 shrink-0">
            <Link
              to={`/category/${category.id}`}
              className="focus-ring block rounded-lg"
              data-category-id={category.id}
            >
              <div
                className="overflow-hidden rounded-lg"
                style={{ borderBottom: `10px solid ${category.backgroundColor}` }}
              >
                {category.image?.filePath ? (
                  <img
                    src={imageAddress(category.image.filePath, 'screens')}
                    alt=""
                    className="aspect-square w-full object-cover"
                    loading="lazy"
                  />
                ) : (
                  <div className="aspect-square w-full bg-raised" />
                )}
              </div>
              <span className="mt-2 block truncate text-sm text-ink">{category.name}</span>
            </Link>
          </li>
        ))}
      </ul>
    </section>
  );
}
