import { ScreenPlaceholder } from '../../components/ScreenPlaceholder';
import { texts } from '../../texts';

export default function Screen() {
  return <ScreenPlaceholder title={texts.screens.downloadedPlaylist} />;
}
