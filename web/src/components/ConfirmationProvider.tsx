// One confirmation dialog for destructive actions, asked through useConfirm.
import { createContext, useCallback, useContext, useState, type ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { Loader2 } from 'lucide-react';
import { texts } from '../texts';

export interface ConfirmRequest {
  title: ReactNode;
  description?: ReactNode;
  confirmText?: string;
  cancelText?: string;
  onConfirm: () => unknown;
  onCancel?: () => unknown;
}

interface ConfirmContextValue {
  confirm: (request: ConfirmRequest) => void;
}

const ConfirmContext = createContext<ConfirmContextValue | null>(null);

export function useConfirm(): ConfirmContextValue {
  const value = useContext(ConfirmContext);
  if (!value) throw new Error(texts.useConfirmOutside);
  return value;
}

export function ActionConfirmationProvider({ children }: { children: ReactNode }) {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const [busy, setBusy] = useState(false);

  const confirm = useCallback((next: ConfirmRequest) => {
    setBusy(false);
    setRequest(next);
  }, []);

  const cancel = () => {
    if (busy || !request) return;
    try {
      request.onCancel?.();
    } catch (error) {
      console.error(error);
    }
    setRequest(null);
  };

  // Closes when the action succeeds; stays open when it fails.
  const accept = async () => {
    if (!request) return;
    setBusy(true);
    try {
      await request.onConfirm();
      setRequest(null);
    } catch (error) {
      console.error(error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <ConfirmContext.Provider value={{ confirm }}>
      {children}
      <Dialog.Root open={request !== null} onOpenChange={(open) => !open && cancel()}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
          <Dialog.Content className="dialog fixed left-1/2 top-1/2 z-50 w-[min(92vw,28rem)] -translate-x-1/2 -translate-y-1/2">
            <Dialog.Title className="text-base font-semibold text-ink">{request?.title}</Dialog.Title>
            {request?.description !== undefined && (
              <Dialog.Description className="mt-2 text-sm text-muted">{request.description}</Dialog.Description>
            )}
            <div className="mt-6 flex justify-end gap-2">
              <button type="button" className="btn-secondary" onClick={cancel} disabled={busy}>
                {request?.cancelText ?? texts.cancel}
              </button>
              <button
                type="button"
                className="btn-danger flex items-center gap-2"
                onClick={() => void accept()}
                disabled={busy}
                aria-busy={busy || undefined}
              >
                {busy && <Loader2 aria-hidden className="h-4 w-4 animate-spin" />}
                {request?.confirmText ?? texts.confirm}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </ConfirmContext.Provider>
  );
}
