// Settings. For now: the Advanced Mode switch.
import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';
import { useSettingsStore } from '../../stores/settingsStore';
import { texts } from '../../texts';

export default function Screen() {
  const advancedMode = useSettingsStore((state) => state.advancedMode);
  const setAdvancedMode = useSettingsStore((state) => state.setAdvancedMode);
  return (
    <>
      <ScreenPlaceholder title={texts.screens.settings} />
      <label className="mx-6 flex items-center gap-2 text-sm text-ink">
        <input
          id="advanced-mode"
          type="checkbox"
          checked={advancedMode}
          onChange={(event) => setAdvancedMode(event.target.checked)}
          className="h-4 w-4 accent-accent"
        />
        {texts.advancedMode}
      </label>
    </>
  );
}
