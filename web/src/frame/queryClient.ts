import { QueryClient } from '@tanstack/react-query';

// The page's one query cache; data is not fetched again when the window
// regains focus.
export const queryClient = new QueryClient({
  defaultOptions: { queries: { refetchOnWindowFocus: false } },
});
