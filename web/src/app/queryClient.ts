import { createQueryClient } from '../api/queryClient';

// The page's one query cache.
export const queryClient = createQueryClient();
