// One confirmation dialog for destructive actions, asked through useConfirm.
import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { Check, Loader2, X } from 'lucide-react';
import clsx from 'clsx';
import { texts } from '../texts';
import { activeElement, restoreFocus } from './focus';
import { log } from '../native/log';

export interface ConfirmRequest {
  title: ReactNode;
  description?: ReactNode;
  confirmText?: string;
  cancelText?: string;
  onConfirm: () => unknown;
  onCancel?: () => unknown;
  // Round buttons with a cross (cancel) and a tick (confirm) in place of the
  // words; the words stay their accessible names.
  iconButtons?: boolean;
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
  // What had the focus when the question was asked: it gets it back.
  const opener = useRef<HTMLElement | null>(null);

  const confirm = useCallback((next: ConfirmRequest) => {
    opener.current = activeElement();
    setBusy(false);
    setRequest(next);
  }, []);

  const cancel = () => {
    if (busy || !request) return;
    try {
      request.onCancel?.();
    } catch (error) {
      log.error('A confirmation dialog could not be cancelled', error);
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
      log.error('A confirmed action failed', error);
    } finally {
      setBusy(false);
    }
  };

  const icons = request?.iconButtons === true;
  const cancelText = request?.cancelText ?? texts.cancel;
  const confirmText = request?.confirmText ?? texts.confirm;

  return (
    <ConfirmContext.Provider value={{ confirm }}>
      {children}
      <Dialog.Root open={request !== null} onOpenChange={(open) => !open && cancel()}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
          <Dialog.Content
            onCloseAutoFocus={(event) => {
              event.preventDefault();
              restoreFocus(opener.current);
            }}
            className="dialog fixed left-1/2 top-1/2 z-50 w-[min(92vw,28rem)] -translate-x-1/2 -translate-y-1/2"
          >
            <Dialog.Title className="text-base font-semibold text-ink">{request?.title}</Dialog.Title>
            {request?.description !== undefined && (
              <Dialog.Description className="mt-2 text-sm text-muted">{request.description}</Dialog.Description>
            )}
            <div className="mt-6 flex justify-end gap-2">
              <button
                type="button"
                className={clsx(
                  icons ? 'icon-btn focus-ring h-10 w-10 rounded-full border border-line' : 'btn-secondary',
                )}
                onClick={cancel}
                disabled={busy}
                aria-label={icons ? cancelText : undefined}
                title={icons ? cancelText : undefined}
              >
                {icons ? <X aria-hidden className="h-5 w-5" /> : cancelText}
              </button>
              <button
                type="button"
                className={clsx(
                  'flex items-center justify-center gap-2',
                  icons
                    ? 'focus-ring h-10 w-10 rounded-full bg-danger text-surface hover:bg-danger/90 disabled:opacity-60'
                    : 'btn-danger',
                )}
                onClick={() => void accept()}
                disabled={busy}
                aria-busy={busy || undefined}
                aria-label={icons ? confirmText : undefined}
                title={icons ? confirmText : undefined}
              >
                {busy && <Loader2 aria-hidden className="h-4 w-4 animate-spin" />}
                {icons ? !busy && <Check aria-hidden className="h-5 w-5" /> : confirmText}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </ConfirmContext.Provider>
  );
}
