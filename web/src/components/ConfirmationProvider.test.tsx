import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ActionConfirmationProvider, useConfirm, type ConfirmRequest } from './ConfirmationProvider';

afterEach(cleanup);

function Asker({ request }: { request: ConfirmRequest }) {
  const { confirm } = useConfirm();
  return (
    <button type="button" onClick={() => confirm(request)}>
      ask
    </button>
  );
}

function ask(request: ConfirmRequest) {
  render(
    <ActionConfirmationProvider>
      <Asker request={request} />
    </ActionConfirmationProvider>,
  );
  fireEvent.click(screen.getByText('ask'));
}

describe('the confirmation dialog', () => {
  it('shows the title, the description and the default buttons', () => {
    ask({ title: 'Delete playlist?', description: 'It leaves this computer.', onConfirm: () => undefined });
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(screen.getByText('Delete playlist?')).toBeTruthy();
    expect(screen.getByText('It leaves this computer.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeTruthy();
  });

  it('closes when the action succeeds, after showing it busy', async () => {
    let finish: () => void = () => undefined;
    const onConfirm = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    ask({ title: 'Clear?', confirmText: 'Clear', cancelText: 'Keep', onConfirm });
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Clear' }).getAttribute('aria-busy')).toBe('true'));
    await act(async () => finish());
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(onConfirm).toHaveBeenCalledOnce();
  });

  it('stays open when the action fails, and logs the failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    ask({ title: 'Clear?', onConfirm: () => Promise.reject(new Error('disk busy')) });
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(error).toHaveBeenCalledWith('A confirmed action failed', new Error('disk busy')));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Confirm' }).hasAttribute('disabled')).toBe(false);
  });

  it('runs the cancel action and closes', async () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    ask({ title: 'Clear?', onConfirm, onCancel });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(onCancel).toHaveBeenCalledOnce();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('is asked for inside its provider only', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Asker request={{ title: 'x', onConfirm: () => undefined }} />)).toThrow(
      'You must use useConfirm inside ActionConfirmationProvider',
    );
  });
});
