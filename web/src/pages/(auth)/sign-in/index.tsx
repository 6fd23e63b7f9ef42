// The sign-in page: outside providers first, then e-mail and password.
import { useState, type ReactNode } from 'react';
import { useForm } from 'react-hook-form';
import { zodResolver } from '@hookform/resolvers/zod';
import { z } from 'zod';
import { Eye, EyeOff, Loader2 } from 'lucide-react';
import { texts } from '../../../texts';
import { config } from '../../../config';
import { signInFailureText, useDeepLinkSignIn, useSignIn } from '../../../auth/useSignIn';
import { redirect } from '../../../auth/openProvider';
import { analytics } from '../../../auth/analytics-service';
import type { OAuthProvider } from '../../../shared/records';
import { AppleLogo, GoogleLogo, MicrosoftLogo } from '../../../components/ProviderLogos';
import { log } from '../../../native/log';

const schema = z.object({
  email: z.string().min(1, texts.emailRequired),
  password: z.string().min(1, texts.passwordRequired),
});
type SignInForm = z.infer<typeof schema>;

const PROVIDERS: { id: OAuthProvider; name: string; logo: ReactNode }[] = [
  { id: 'google', name: 'Google', logo: <GoogleLogo /> },
  { id: 'apple', name: 'Apple', logo: <AppleLogo /> },
  { id: 'microsoft', name: 'Microsoft', logo: <MicrosoftLogo /> },
];

export function ProviderButtons({ type }: { type: 'signin' | 'signup' }) {
  const label = type === 'signin' ? texts.signInWith : texts.signUpWith;
  const open = (provider: OAuthProvider) => {
    redirect({ type, provider, tracking: { anonymousId: analytics().anonymousId() } }).catch((error) =>
      log.error('Could not open the provider sign-in', error),
    );
  };
  return (
    <div className="flex flex-col gap-2 rounded-lg border border-line p-4">
      {PROVIDERS.map((p) => (
        <button
          key={p.id}
          type="button"
          aria-label={`${label} ${p.name}`}
          onClick={() => open(p.id)}
          className="btn-secondary flex items-center justify-center gap-2"
        >
          <span>{label}</span>
          {p.logo}
        </button>
      ))}
    </div>
  );
}

export default function SignInPage() {
  const [shown, setShown] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const deepLink = useDeepLinkSignIn();
  const signIn = useSignIn();
  const form = useForm<SignInForm>({
    resolver: zodResolver(schema),
    defaultValues: { email: '', password: '' },
  });
  const { errors } = form.formState;

  const submit = form.handleSubmit(async (values) => {
    try {
      await signIn.mutateAsync(values);
    } catch (error) {
      log.warn('Sign-in failed', error);
      deepLink.resetError();
      setFailure(signInFailureText(error));
    }
  });

  // At most one message: a new deep-link error replaces the sign-in failure.
  const message = deepLink.error ?? failure;
  const showLinks = !config.DISABLE_SIGN_UP_LINKS;

  return (
    <div className="flex min-h-full w-full items-center justify-center overflow-y-auto p-6">
      <div className="flex w-full max-w-sm flex-col gap-5">
        <img src="/assets/velmora.svg" alt={texts.logoAlt} className="mx-auto h-10" />
        {/* Not drawn: the page's one heading, for a screen reader's list of
            headings (the logo is the visible title). */}
        <h1 className="sr-only">{texts.signInTitle}</h1>
        {message !== null && (
          <p role="alert" className="rounded-md border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
            {message}
          </p>
        )}
        <ProviderButtons type="signin" />
        <form noValidate onSubmit={submit} className="flex flex-col gap-4">
          <label className="flex flex-col gap-1 text-sm text-ink">
            <span>
              {texts.emailAddress} <span aria-hidden>*</span>
            </span>
            <input
              {...form.register('email')}
              type="text"
              autoFocus
              required
              aria-required
              autoCapitalize="none"
              autoComplete="email"
              aria-invalid={errors.email ? true : undefined}
              className="input"
            />
            {errors.email && <span className="text-xs text-danger">{errors.email.message}</span>}
          </label>
          <label className="flex flex-col gap-1 text-sm text-ink">
            <span>
              {texts.password} <span aria-hidden>*</span>
            </span>
            <span className="relative flex">
              <input
                {...form.register('password')}
                type={shown ? 'text' : 'password'}
                required
                aria-required
                autoComplete="current-password"
                aria-invalid={errors.password ? true : undefined}
                className="input w-full pr-10"
              />
              <button
                type="button"
                onClick={() => setShown((s) => !s)}
                aria-label={shown ? texts.hidePassword : texts.showPassword}
                className="icon-btn absolute right-1 top-1/2 -translate-y-1/2"
              >
                {shown ? <EyeOff aria-hidden className="h-4 w-4" /> : <Eye aria-hidden className="h-4 w-4" />}
              </button>
            </span>
            {errors.password && <span className="text-xs text-danger">{errors.password.message}</span>}
          </label>
          {showLinks && (
            <a href={config.FORGOT_PASSWORD_LINK} target="_blank" rel="noreferrer" className="link self-end text-sm">
              {texts.forgotPassword}
            </a>
          )}
          <button
            type="submit"
            disabled={signIn.isPending}
            className="btn-primary flex items-center justify-center gap-2"
          >
            {signIn.isPending && <Loader2 aria-hidden className="h-4 w-4 animate-spin" />}
            {texts.login}
          </button>
        </form>
        {showLinks && (
          <p className="text-center text-sm">
            <a href={config.SIGN_UP_LINK} target="_blank" rel="noreferrer" className="link">
              {texts.signUp}
            </a>
          </p>
        )}
      </div>
    </div>
  );
}
