import { describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@testing-library/react';
import { freshPageEachTest } from '../testing/freshPage';

const page = freshPageEachTest();

describe('NativeProvider', () => {
  it('hands its operations to the screens and reads the downloaded playlists once', async () => {
    page.shell.savedFiles.set('downloaded_songs.json', { playlists: { p1: { id: 'p1', status: 'downloaded' }, old: ['s1'] } });
    const [{ NativeProvider, useNativeContext }, { nativeOperations }, { useDownloadedPlaylistsStore }] = await Promise.all([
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
