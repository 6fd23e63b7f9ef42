// Catches a failure to draw a screen (or the whole frame) so that it never
// leaves a blank window: a plain message with a way back takes its place,
// the rest of the window (the player bar, the music) goes on, and the
// failure is logged.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Link } from 'react-router-dom';
import { log } from '../native/log';
import { texts } from '../texts';
import { disarmRenderFault, RenderFaultProbe, type BoundaryScope } from './renderFault';

interface Props {
  scope: BoundaryScope;
  children: ReactNode;
}

interface State {
  failed: boolean;
}

const reload = () => window.location.reload();

function ScreenFailed() {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-4 p-8 text-center">
      <p className="text-lg text-ink">{texts.screenFailed}</p>
      <div className="flex gap-4">
        <Link to="/" className="link">
          {texts.goBackHome}
        </Link>
        <button type="button" className="link" onClick={reload}>
          {texts.reload}
        </button>
      </div>
    </div>
  );
}

function WindowFailed() {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-4 bg-surface p-8 text-center">
      <p className="text-lg text-ink">{texts.windowFailed}</p>
      <button type="button" className="link" onClick={reload}>
        {texts.reload}
      </button>
    </div>
  );
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    disarmRenderFault();
    const where = this.props.scope === 'screen' ? `the screen ${window.location.pathname}` : 'the window';
    log.error(`Could not draw ${where}`, error, (info.componentStack ?? '').trim().split('\n')[0] ?? '');
  }

  render() {
    if (this.state.failed) return this.props.scope === 'screen' ? <ScreenFailed /> : <WindowFailed />;
    return (
      <>
        <RenderFaultProbe scope={this.props.scope} />
        {this.props.children}
      </>
    );
  }
}
