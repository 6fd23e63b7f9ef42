// Stands for a screen that is not built yet: its title, and nothing else.
export function ScreenPlaceholder({ title }: { title: string }) {
  return (
    <section className="p-6">
      <h1 className="text-xl font-semibold text-ink">{title}</h1>
    </section>
  );
}
