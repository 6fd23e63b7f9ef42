// Every test file: components rendered by a test are removed after it.
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// `waitFor` and `findBy…` wait for what they look for; the library's default
// deadline (1 s) is short for a busy machine, where the local service and the
// page's own timers run late.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => cleanup());
