import { describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@testing-library/react';
import { freshPageEachTest } from '../testing/freshPage';

const page = freshPageEachTest();

describe('NativeProvider', () => {
  it('hands its operations to the screens and reads the downloaded playlists once', async () => {
    page.shell.savedFiles.set('downloaded_songs.json', {
      playlists: { p1: { id: 'p1', status: 'downloaded' }, old: ['s1'] },
    });
    const [{ NativeProvider, useNativeContext }, { nativeOperations }, { useDownloadedPlaylistsStore }] =
      await Promise.all([
        import('./NativeProvider'),
        import('../app/provider-environment'),
        import('../stores/downloadedPlaylistsStore'),
      ]);
    let seen: unknown;
    function Screen() {
      seen = useNativeContext();
      return null;
    }
    render(
      <NativeProvider operations={nativeOperations}>
        <Screen />
      </NativeProvider>,
    );
    expect(seen).toBe(nativeOperations);
    await waitFor(() => expect(useDownloadedPlaylistsStore.getState().playlistsNeedingUpdate).toEqual(['old']));
    expect(useDownloadedPlaylistsStore.getState().hasLegacyPlaylists).toBe(true);
  });

  it('reads the speakers again each time the native side says they changed, until it goes', async () => {
    const stereo = {
      device: {
        id: 'd1',
        host_id: 'PulseAudio',
        rodio_device_index: 0,
        rodio_device_name: 'velmora_stereo',
        device_name: 'Velmora Stereo',
        channels: 2,
      },
      volume: 1,
    };
    let answer: unknown[] = [];
    page.shell.answers.set('get_speakers', () => answer);
    page.shell.answers.set('get_default_speaker', () => (answer.length ? answer[0] : null));
    const [{ NativeProvider, SPEAKERS_CHANGED_EVENT }, { nativeOperations }, { useSpeakerStore }] = await Promise.all([
      import('./NativeProvider'),
      import('../app/provider-environment'),
      import('../stores/speakerStore'),
    ]);
    const view = render(<NativeProvider operations={nativeOperations}>{null}</NativeProvider>);
    await waitFor(() => expect(page.shell.commands('plugin:event|listen').length).toBe(1));
    expect(useSpeakerStore.getState().getAllSpeakers()).toEqual([]);

    answer = [stereo];
    page.shell.emit(SPEAKERS_CHANGED_EVENT, {});
    await waitFor(() =>
      expect(
        useSpeakerStore
          .getState()
          .getAllSpeakers()
          .map((s) => s.device.id),
      ).toEqual(['d1']),
    );

    view.unmount();
    await waitFor(() => expect(page.shell.commands('plugin:event|unlisten').length).toBe(1));
    const asked = page.shell.commands().filter((c) => c.cmd === 'get_speakers').length;
    page.shell.emit(SPEAKERS_CHANGED_EVENT, {});
    expect(page.shell.commands().filter((c) => c.cmd === 'get_speakers').length).toBe(asked);
  });

  it('outside the provider the hook stops the component', async () => {
    const { useNativeContext } = await import('./NativeProvider');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    function Screen() {
      useNativeContext();
      return null;
    }
    expect(() => render(<Screen />)).toThrow('useNativeContext must be used inside NativeProvider');
  });
});
