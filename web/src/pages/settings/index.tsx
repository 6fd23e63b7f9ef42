// Settings: Advanced Speakers Mode, the storage used by downloads, the
// program's version, clearing the downloads and deleting the account.
import { useEffect, useState, type ReactNode } from 'react';
import { useMutation, useQuery } from '@tanstack/react-query';
import * as Switch from '@radix-ui/react-switch';
import { Loader2 } from 'lucide-react';
import { toast } from 'sonner';
import { useVelMoraContext } from '../../api/VelMoraContext';
import { useLogout } from '../../stores/useLogout';
import { useScreenDownloads } from '../../components/catalogue/downloads';
import { useSettingsStore } from '../../stores/settingsStore';
import { useConfirm } from '../../components/ConfirmationProvider';
import { BackButton } from '../../components/catalogue/bits';
import { within } from '../../components/settings/storage';
import { appVersionQuery, clearStorageMutation, storageUsageQuery } from '../../components/native-queries';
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

// True once `flag` has held for `ms`.
function useHeldFor(flag: boolean, ms: number): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    if (!flag) return setHeld(false);
    const timer = window.setTimeout(() => setHeld(true), ms);
    return () => window.clearTimeout(timer);
  }, [flag, ms]);
  return held;
}

// The storage used by downloads; a slow read shows a spinner, a failed one
// a notice (each failure once).
function useStorageUsage() {
  const usage = useQuery(storageUsageQuery());
  const slow = useHeldFor(usage.isFetching, USAGE_SPINNER_AFTER_MS);
  const { error, errorUpdatedAt } = usage;
  useEffect(() => {
    if (!error) return;
    log.error('Could not read the storage usage', error);
    toast.error(t.usageFailed);
  }, [error, errorUpdatedAt]);
  return { usage: usage.data ?? '0 GB', slow: slow && usage.isFetching, read: usage.refetch };
}

function useAppVersion(): string {
  const version = useQuery(appVersionQuery());
  useEffect(() => {
    if (version.error) log.error('Could not read the version', version.error);
  }, [version.error]);
  return version.data ?? '0.0.0';
}

export default function SettingsPage() {
  const { client } = useVelMoraContext();
  const { confirm } = useConfirm();
  const logout = useLogout();
  const downloads = useScreenDownloads();
  const advancedMode = useSettingsStore((s) => s.advancedMode);
  const setAdvancedMode = useSettingsStore((s) => s.setAdvancedMode);
  const { usage, slow, read } = useStorageUsage();
  const version = useAppVersion();
  const clearing = useMutation(clearStorageMutation);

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
          await clearing.mutateAsync();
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
