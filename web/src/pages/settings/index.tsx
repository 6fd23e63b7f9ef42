// Settings: Advanced Speakers Mode, the storage used by downloads, the
// program's version, clearing the downloads and deleting the account.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import * as Switch from '@radix-ui/react-switch';
import { Loader2 } from 'lucide-react';
import { toast } from 'sonner';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { useLogout } from '../../stores/useLogout';
import { useScreenDownloads } from '../../components/catalogue/downloads';
import { useSettingsStore } from '../../stores/settingsStore';
import { useConfirm } from '../../components/ConfirmationProvider';
import { BackButton } from '../../components/catalogue/bits';
import { clearStorage, readAppVersion, readStorageUsage, within } from '../../components/settings/storage';
import { screenTexts as t } from '../../texts';
import { log } from '../../native/log';

export const USAGE_SPINNER_AFTER_MS = 500;
export const DELETE_ACCOUNT_WAIT_MS = 15_000;

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 rounded-lg border border-line bg-panel p-4" aria-label={title}>
      <h2 className="text-sm font-semibold uppercase tracking-wide text-muted">{title}</h2>
      {children}
    </section>
  );
}

function useStorageUsage() {
  const [usage, setUsage] = useState('0 GB');
  const [slow, setSlow] = useState(false);
  const reads = useRef(0);
  const read = useCallback(async () => {
    const id = ++reads.current;
    const timer = window.setTimeout(() => id === reads.current && setSlow(true), USAGE_SPINNER_AFTER_MS);
    try {
      const text = await readStorageUsage();
      if (id === reads.current) setUsage(text);
    } catch (error) {
      log.error('Could not read the storage usage', error);
      toast.error(t.usageFailed);
    } finally {
      window.clearTimeout(timer);
      if (id === reads.current) setSlow(false);
    }
  }, []);
  return { usage, slow, read };
}

export default function SettingsPage() {
  const { client } = useVelMoraContext();
  const { confirm } = useConfirm();
  const logout = useLogout();
  const downloads = useScreenDownloads();
  const advancedMode = useSettingsStore((s) => s.advancedMode);
  const setAdvancedMode = useSettingsStore((s) => s.setAdvancedMode);
  const { usage, slow, read } = useStorageUsage();
  const [version, setVersion] = useState('0.0.0');

  useEffect(() => {
    void read();
    readAppVersion()
      .then(setVersion)
      .catch((error: unknown) => log.error('Could not read the version', error));
  }, [read]);

  const flipMode = (next: boolean) =>
    confirm({
      title: t.areYouSure,
      description: advancedMode ? t.advancedOffQuestion : t.advancedOnQuestion,
      onConfirm: () => setAdvancedMode(next),
    });

  const clear = () =>
    confirm({
      title: t.areYouSure,
      iconButtons: true,
      description: (
        <>
          <span className="block">{t.clearStorageQuestion}</span>
          <span className="mt-1 block">{t.cannotBeUndone}</span>
        </>
      ),
      onConfirm: async () => {
        try {
          await clearStorage();
          toast.success(t.storageCleared);
          await read();
        } catch (error) {
          log.error('Could not clear the storage', error);
          toast.error(t.clearFailed);
        } finally {
          await downloads.reload().catch((e: unknown) => log.error('Could not reload the downloads', e));
        }
      },
    });

  // The request is awaited (within a bound) before signing out: a failed
  // deletion keeps the user signed in and says so.
  const deleteAccount = () =>
    confirm({
      title: t.areYouSure,
      description: t.deleteAccountQuestion,
      onConfirm: async () => {
        try {
          await within(client.httpClient.post({ route: '/v1/account/delete' }), DELETE_ACCOUNT_WAIT_MS);
        } catch (error) {
          log.error('Could not delete the account', error);
          toast.error(t.deleteAccountFailed);
          return;
        }
        logout();
      },
    });

  return (
    <div className="flex max-w-2xl flex-col gap-6 p-4 sm:p-6">
      <BackButton />
      <h1 className="text-2xl font-semibold text-ink">{t.settings}</h1>
      <Section title={t.audio}>
        <label className="flex items-center justify-between gap-4 text-sm text-ink">
          {t.advancedMode}
          <Switch.Root
            id="advanced-mode"
            checked={advancedMode}
            onCheckedChange={flipMode}
            className="focus-ring relative h-6 w-11 shrink-0 rounded-full bg-line data-[state=checked]:bg-accent"
          >
            <Switch.Thumb className="block h-5 w-5 translate-x-0.5 rounded-full bg-ink transition-transform data-[state=checked]:translate-x-[22px]" />
          </Switch.Root>
        </label>
      </Section>
      <Section title={t.storage}>
        <p className="flex items-center gap-1 text-sm text-ink">
          {t.downloadsLabel}{' '}
          {slow ? (
            <Loader2 aria-label={t.loadingEllipsis} className="h-4 w-4 animate-spin text-muted" />
          ) : (
            <span data-testid="storage-usage">{usage}</span>
          )}
        </p>
        <p className="text-sm text-ink">
          {t.appVersion}
          <span data-testid="app-version">{version}</span>
        </p>
        <div>
          <button type="button" className="btn-secondary" onClick={clear}>
            {t.clearStorage}
          </button>
        </div>
      </Section>
      <Section title={t.account}>
        <div>
          <button type="button" className="btn-danger" onClick={deleteAccount}>
            {t.deleteAccount}
          </button>
        </div>
      </Section>
    </div>
  );
}
