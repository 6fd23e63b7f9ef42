import { Link } from 'react-router-dom';
import { texts } from '../texts';

export function NotFound() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 p-8">
      <h1 className="text-2xl font-semibold text-ink">{texts.notFound}</h1>
      <Link to="/" className="link">
        {texts.goBackHome}
      </Link>
    </div>
  );
}
