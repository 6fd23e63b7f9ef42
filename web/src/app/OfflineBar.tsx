// The bar across the top of a wide window while the service is out of reach.
import { useOnlineStore } from '../stores/onlineStore';
import { texts } from '../texts';

export function OfflineBar() {
  const isOnline = useOnlineStore((s) => s.isOnline);
  if (isOnline) return null;
  return (
    <div
      role="status"
      className="hidden h-6 shrink-0 items-center justify-center bg-warn text-xs font-medium text-black sm:flex"
    >
      {texts.youAreOffline}
    </div>
  );
}
