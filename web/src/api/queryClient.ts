// The page's one query cache: no refetch when the window regains focus, and
// one more try only for a failure that another try may mend (the service out
// of reach or failing), never for a refusal, a missing item or an answer that
// cannot be read: those are shown at once.
import { QueryClient } from '@tanstack/react-query';
import { worthRetrying } from './failures';

const RETRIES = 1;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        refetchOnWindowFocus: false,
        retry: (failures, error) => failures < RETRIES && worthRetrying(error),
      },
    },
  });
}
