import { act, render, waitFor } from '@testing-library/react';
import { toast } from 'sonner';
import { expect, it } from 'vitest';
import { ToastArea } from './ToastArea';

it('names each toast by its title and description, at the bottom right above the player bar', async () => {
  render(
    <>
      <ToastArea />
      <footer data-testid="player-bar" />
    </>,
  );
  act(
    () =>
      void toast.error('No channels connected', { description: 'Please connect to a channel before playing music.' }),
  );
  await waitFor(() =>
    expect(document.querySelector('[data-sonner-toast]')?.getAttribute('aria-label')).toBe(
      'No channels connected. Please connect to a channel before playing music.',
    ),
  );
  const area = document.querySelector<HTMLElement>('[data-sonner-toaster]');
  expect(area?.getAttribute('data-x-position')).toBe('right');
  expect(area?.getAttribute('data-y-position')).toBe('bottom');
});
