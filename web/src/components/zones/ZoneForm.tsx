// The zone name form: cancel, the name field and submit.
import { useForm } from 'react-hook-form';
import { zodResolver } from '@hookform/resolvers/zod';
import { Check, X } from 'lucide-react';
import { createZoneSchema } from '../rules/zone-name';
import { screenTexts as t } from '../../texts';

export function ZoneForm(props: { initial?: string; onCancel: () => void; onSubmit: (name: string) => void }) {
  const form = useForm<{ name: string }>({
    resolver: zodResolver(createZoneSchema),
    defaultValues: { name: props.initial ?? '' },
  });
  const problem = form.formState.errors.name?.message;
  return (
    <form
      className="flex flex-col gap-1"
      onSubmit={form.handleSubmit(({ name }) => props.onSubmit(name))}
      noValidate
      data-testid="zone-form"
    >
      <div className="flex items-center gap-2">
        <button
          type="button"
          className="icon-btn focus-ring text-danger hover:text-danger"
          aria-label={t.cancel}
          title={t.cancel}
          onClick={props.onCancel}
        >
          <X aria-hidden className="h-4 w-4" />
        </button>
        <input
          className="input flex-1"
          placeholder={t.typeAName}
          aria-label={t.zoneName}
          aria-invalid={problem ? true : undefined}
          autoFocus
          {...form.register('name')}
        />
        <button
          type="submit"
          className="icon-btn focus-ring text-accent hover:text-accent"
          aria-label={t.save}
          title={t.save}
        >
          <Check aria-hidden className="h-4 w-4" />
        </button>
      </div>
      {problem && (
        <p role="alert" className="pl-10 text-xs text-danger">
          {problem}
        </p>
      )}
    </form>
  );
}
