import { act, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { expect, it, vi } from 'vitest';
import { recordLogLines } from '../testing/logLines';
import { texts } from '../texts';
import { ErrorBoundary } from './ErrorBoundary';
import { armRenderFault } from './renderFault';

it.each([
  ['screen', texts.screenFailed, [texts.goBackHome, texts.reload]],
  ['window', texts.windowFailed, [texts.reload]],
] as const)('a %s that fails to draw shows its message and ways back, and is logged', (scope, message, ways) => {
  const lines = recordLogLines();
  // React reports the caught error on the console as well; that is its own.
  const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  render(
    <MemoryRouter>
      <p>player bar</p>
      <ErrorBoundary scope={scope}>
        <p>screen content</p>
      </ErrorBoundary>
    </MemoryRouter>,
  );
  expect(screen.queryByText('screen content')).not.toBeNull();
  act(() => armRenderFault(scope));
  expect(screen.getByRole('alert').textContent).toContain(message);
  expect(screen.queryByText('screen content')).toBeNull();
  expect(screen.queryByText('player bar')).not.toBeNull();
  for (const way of ways) expect(screen.queryByText(way)).not.toBeNull();
  expect(lines.some((line) => line.startsWith('Could not draw') && line.includes(`failure to draw the ${scope}`))).toBe(
    true,
  );
  quiet.mockRestore();
});
