// A volume slider from 0 to 1 in steps of 0.01, read out in percent. The
// keyboard moves it by 0.01 per arrow and 0.1 per Page Up/Down.
import * as Slider from '@radix-ui/react-slider';
import clsx from 'clsx';
import { screenTexts as t } from '../../texts';
import { volumePercent } from '../rules/player-rules';

export function VolumeSlider(props: {
  value: number;
  onChange: (value: number) => void;
  label: string;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <Slider.Root
      className={clsx(
        'relative flex h-5 w-28 touch-none select-none items-center',
        props.disabled && 'opacity-50',
        props.className,
      )}
      min={0}
      max={1}
      step={0.01}
      value={[props.value]}
      disabled={props.disabled}
      onValueChange={([value]) => props.onChange(value)}
    >
      <Slider.Track className="relative h-1 grow rounded-full bg-line">
        <Slider.Range className="absolute h-full rounded-full bg-accent" />
      </Slider.Track>
      <Slider.Thumb
        aria-label={props.label}
        aria-valuetext={t.percent(volumePercent(props.value))}
        className="focus-ring block h-3.5 w-3.5 rounded-full bg-ink shadow"
      />
    </Slider.Root>
  );
}
