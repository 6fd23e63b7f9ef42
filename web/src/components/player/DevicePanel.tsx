// The device panel: the zone's devices, this device's speakers and one
// speaker's output channels, opened from the "Listening on" trigger.
import { useEffect, useState } from 'react';
import * as Popover from '@radix-ui/react-popover';
import { ArrowLeft, Laptop, MonitorSpeaker, Volume2, VolumeX, X } from 'lucide-react';
import { Link } from 'react-router-dom';
import { format } from 'date-fns';
import clsx from 'clsx';
import type { DeviceState } from '../../shared/records';
import { useOnlineStore } from '../../stores/onlineStore';
import { useZoneStore } from '../../stores/zoneStore';
import { useSpeakerStore } from '../../stores/speakerStore';
import { useNativeContext } from '../../native/NativeProvider';
import { useConfirm } from '../ConfirmationProvider';
import { tellFailure } from '../failures';
import { screenTexts as t } from '../../texts';
import { CachedImage } from '../CachedImage';
import { VolumeSlider } from './VolumeSlider';
import { deviceStatus, deviceStatusLabel, DeviceStatus, orderedSpeakers, panelDevices } from '../rules/player-rules';
import { artworkOf, useCurrentSong } from './current-song';
import {
  useActiveDevice,
  useAdvancedMode,
  useSelectedZoneId,
  useTicker,
  useZoneConnection,
  useZoneDevices,
} from './zone-hooks';

const STATUS_TICK_MS = 5_000;

interface PanelState {
  openSpeakers: boolean;
  openChannels: boolean;
  openSpeakerId?: string;
}
const CLOSED: PanelState = { openSpeakers: false, openChannels: false };

export function DevicePanel() {
  const advanced = useAdvancedMode();
  const { active, home, isHere } = useActiveDevice();
  const [open, setOpen] = useState(false);
  const [view, setView] = useState<PanelState>(CLOSED);

  if (!advanced && !(active && !isHere)) return null;
  const change = (next: boolean) => {
    setOpen(next);
    if (!next) setView(CLOSED);
  };
  const title = view.openChannels ? t.channels : view.openSpeakers ? t.speakers : t.devices;
  const back = () => setView(view.openChannels ? { openSpeakers: true, openChannels: false } : CLOSED);

  return (
    <Popover.Root open={open} onOpenChange={change}>
      <Popover.Trigger className="btn-ghost focus-ring flex min-w-0 items-center gap-2 text-xs" aria-label={t.devices}>
        <MonitorSpeaker aria-hidden className="h-4 w-4 shrink-0 text-accent" />
        <span className="text-muted">{t.listeningOn}</span>
        <span className="truncate text-ink" data-testid="listening-on-name">
          {active?.name ?? home?.name}
          {(isHere || !active) && t.thisDevice}
        </span>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content side="top" align="start" sideOffset={8} className="menu z-30 w-[min(92vw,24rem)] p-0">
          <div className="flex items-center gap-2 border-b border-line px-3 py-2">
            {(view.openSpeakers || view.openChannels) && (
              <button type="button" className="icon-btn focus-ring" aria-label={t.back} onClick={back}>
                <ArrowLeft aria-hidden className="h-4 w-4" />
              </button>
            )}
            <h2 className="flex-1 text-sm font-semibold text-ink">{title}</h2>
            <Popover.Close className="icon-btn focus-ring" aria-label={t.close}>
              <X aria-hidden className="h-4 w-4" />
            </Popover.Close>
          </div>
          <div className="max-h-[60vh] overflow-y-auto p-2">
            {view.openChannels && view.openSpeakerId ? (
              <ChannelsView
                speakerId={view.openSpeakerId}
                onGone={() => setView({ openSpeakers: true, openChannels: false })}
              />
            ) : view.openSpeakers ? (
              <SpeakersView
                onChannels={(id) => setView({ openSpeakers: true, openChannels: true, openSpeakerId: id })}
              />
            ) : (
              <DevicesView onSpeakers={() => setView({ openSpeakers: true, openChannels: false })} />
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

// "Last online at Mar 05, 02:07 PM".
export const LAST_ONLINE_FORMAT = 'MMM dd, hh:mm a';

function lastOnline(device: DeviceState): string {
  return device.activeAt ? t.lastOnlineAt + format(new Date(device.activeAt), LAST_ONLINE_FORMAT) : '';
}

function DevicesView({ onSpeakers }: { onSpeakers: () => void }) {
  const connection = useZoneConnection();
  const data = useZoneDevices();
  const advanced = useAdvancedMode();
  const isOnline = useOnlineStore((s) => s.isOnline);
  const { confirm } = useConfirm();
  const now = useTicker(true, STATUS_TICK_MS);
  const home = data?.home;
  const fromZone = data?.devices.find((device) => device.deviceId === home?.deviceId);
  const self = home ? ({ ...home, ...fromZone } as DeviceState) : undefined;
  const devices = panelDevices(self, (data?.devices ?? []) as DeviceState[]);
  if (devices.length === 0) return <p className="p-3 text-sm text-muted">{t.noDevices}</p>;

  const listenHere = () =>
    confirm({
      title: t.areYouSure,
      description: t.stopOtherDevice,
      onConfirm: () => connection?.device.active(self!.deviceId),
    });

  return (
    <ul className="flex flex-col gap-1" data-testid="device-list">
      {devices.map((device) => {
        const mine = device.deviceId === self?.deviceId;
        const status = deviceStatus(device, now, mine && connection?.isChannelUp === true);
        const label = deviceStatusLabel(status);
        const pressable = mine && !device.isActive;
        const showSpeakers = mine && advanced && (status === DeviceStatus.CONNECTED || (!isOnline && device.isActive));
        const body = (
          <>
            <Laptop aria-hidden className="mt-0.5 h-4 w-4 shrink-0 text-muted" />
            <span className="flex min-w-0 flex-1 flex-col">
              <span className="break-words text-ink" data-testid="device-name">
                {device.name}
                {mine && t.thisDevice}
              </span>
              {pressable && <span className="text-xs text-accent">{t.clickToListenHere}</span>}
              {/* When another device was last here; this device is here now. */}
              {!mine && !device.isActive && device.activeAt && (
                <span className="text-xs text-muted" data-testid="last-online">
                  {lastOnline(device)}
                </span>
              )}
            </span>
            {label && (
              <span
                data-status={status}
                className={clsx(
                  'shrink-0 rounded px-1.5 py-0.5 text-xs',
                  status === DeviceStatus.CONNECTED ? 'bg-accent/20 text-accent' : 'bg-line text-muted',
                )}
              >
                {label}
              </span>
            )}
          </>
        );
        return (
          <li
            key={device.deviceId}
            className="flex items-center gap-2"
            data-device-id={device.deviceId}
            data-status={status}
          >
            {pressable ? (
              <button
                type="button"
                className="menu-item focus-ring min-w-0 flex-1 items-start text-left"
                onClick={listenHere}
              >
                {body}
              </button>
            ) : (
              <div className="flex min-w-0 flex-1 items-start gap-2 px-3 py-2 text-sm">{body}</div>
            )}
            {showSpeakers && (
              <button type="button" className="btn-ghost focus-ring shrink-0 text-xs" onClick={onSpeakers}>
                {t.speakers}
              </button>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function ThisDeviceRow() {
  const data = useZoneDevices();
  return (
    <p className="flex items-center gap-2 px-3 py-2 text-sm text-ink">
      <Laptop aria-hidden className="h-4 w-4 text-muted" />
      {data?.home.name}
      {t.thisDevice}
    </p>
  );
}

function MuteButton({ volume, onChange, what }: { volume: number; onChange: (v: number) => void; what: string }) {
  const muted = volume <= 0;
  const label = `${muted ? t.unmute : t.mute} ${what}`;
  return (
    <button
      type="button"
      className="icon-btn focus-ring"
      aria-label={label}
      title={muted ? t.unmute : t.mute}
      onClick={() => onChange(muted ? 1 : 0)}
    >
      {muted ? <VolumeX aria-hidden className="h-4 w-4" /> : <Volume2 aria-hidden className="h-4 w-4" />}
    </button>
  );
}

function SpeakersView({ onChannels }: { onChannels: (speakerId: string) => void }) {
  const speakers = useSpeakerStore((s) => s.speakers);
  const channels = useSpeakerStore((s) => s.channels);
  const native = useNativeContext();
  // The order the system reports is meaningful on macOS and iOS only.
  const list = orderedSpeakers(Object.values(speakers), false);
  return (
    <div className="flex flex-col gap-2" data-testid="speaker-list">
      <ThisDeviceRow />
      <p className="px-3 text-xs text-muted">{t.speakersIntro}</p>
      <p className="px-3 text-xs text-muted">{t.speakersVolumeHint}</p>
      <ul className="flex flex-col gap-1">
        {list.map((speaker) => {
          const set = (volume: number) =>
            native
              .setSpeakerVolume(speaker, volume)
              .catch((e: unknown) => tellFailure('Could not set the speaker volume', t.commandFailed.volume, e));
          const name = speaker.device.device_name;
          return (
            <li
              key={speaker.device.id}
              className="flex flex-col gap-1 rounded-md px-3 py-2 hover:bg-raised"
              data-speaker-id={speaker.device.id}
            >
              <span className="truncate text-sm text-ink">{name}</span>
              <div className="flex items-center gap-2">
                <MuteButton volume={speaker.volume} onChange={set} what={name} />
                <VolumeSlider value={speaker.volume} onChange={set} label={`${t.volume} ${name}`} />
                {(channels[speaker.device.id]?.length ?? 0) > 0 && (
                  <button
                    type="button"
                    className="btn-ghost focus-ring text-xs"
                    onClick={() => onChannels(speaker.device.id)}
                  >
                    {t.channels}
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function ZoneNowPlaying({ zoneId }: { zoneId: string }) {
  const { song, playlist } = useCurrentSong(zoneId);
  if (!song) return null;
  return (
    <div className="flex items-center gap-2 text-xs" data-testid="channel-song">
      <CachedImage path={artworkOf(playlist, song)} alt="" className="h-6 w-6 shrink-0 rounded" />
      <span className="truncate text-ink">{song.name}</span>
      {playlist && (
        <Link to={`/playlist/${playlist.id}`} className="link truncate">
          {playlist.name}
        </Link>
      )}
    </div>
  );
}

function ChannelsView({ speakerId, onGone }: { speakerId: string; onGone: () => void }) {
  const speaker = useSpeakerStore((s) => s.speakers[speakerId]);
  const channels = useSpeakerStore((s) => s.channels[speakerId]);
  const zones = useZoneStore((s) => s.zones);
  const zoneId = useSelectedZoneId();
  const native = useNativeContext();
  // The channels view closes when its speaker no longer has channels.
  const gone = !speaker || !channels || channels.length === 0;
  useEffect(() => {
    if (gone) onGone();
  }, [gone, onGone]);
  if (gone) return null;
  const zoneName = (id?: string) => zones.find((zone) => zone.id === id)?.name ?? t.none;
  return (
    <div className="flex flex-col gap-2" data-testid="channel-list">
      <ThisDeviceRow />
      <p className="px-3 text-sm text-ink">{speaker.device.device_name}</p>
      <ul className="flex flex-col gap-1">
        {channels.map((channel) => {
          const held = channel.enabled && channel.zoneId;
          const setVolume = (volume: number) => {
            if (!channel.zoneId) return;
            native
              .setChannelVolume(channel.zoneId, speakerId, channel.index, volume)
              .catch((error: unknown) =>
                tellFailure('Could not set the channel volume', t.commandFailed.volume, error),
              );
          };
          const what = `${t.channel}${channel.index + 1}`;
          return (
            <li
              key={channel.index}
              className="flex flex-col gap-1 rounded-md px-3 py-2 hover:bg-raised"
              data-channel={channel.index}
            >
              <div className="flex items-center justify-between gap-2 text-sm">
                <span className="text-ink">{what}</span>
                <span className="truncate text-muted" data-testid="channel-zone">
                  {channel.enabled ? zoneName(channel.zoneId) : t.none}
                </span>
              </div>
              {held && <ZoneNowPlaying zoneId={channel.zoneId!} />}
              <div className="flex items-center gap-2">
                <MuteButton volume={channel.enabled ? channel.volume : 0} onChange={setVolume} what={what} />
                <VolumeSlider
                  value={channel.enabled ? channel.volume : 0}
                  onChange={setVolume}
                  label={`${t.volume} ${what}`}
                  disabled={!channel.enabled}
                />
                {channel.enabled ? (
                  <button
                    type="button"
                    className="btn-ghost focus-ring text-xs"
                    onClick={() =>
                      native
                        .disconnectChannel(channel.zoneId ?? zoneId, speakerId, channel.index)
                        .catch((e: unknown) =>
                          tellFailure('Could not disconnect the channel', t.channelDisconnectFailed, e),
                        )
                    }
                  >
                    {t.disconnect}
                  </button>
                ) : (
                  <button
                    type="button"
                    className="btn-ghost focus-ring text-xs"
                    onClick={() =>
                      native
                        .connectChannel(zoneId, speaker, [channel.index], true)
                        .catch((e: unknown) => tellFailure('Could not connect the channel', t.channelConnectFailed, e))
                    }
                  >
                    {t.playHere}
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
