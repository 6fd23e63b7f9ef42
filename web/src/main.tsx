import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { startCrashReporter } from './monitoring/crash-reporter';
import { exposeForAutomation } from './automation';
import { APP_VERSION } from './version';
import './index.css';

// The crash reporter is made before anything renders; errors are held until
// its library loads after the first screen.
startCrashReporter(`velmora-desktop@${APP_VERSION}`);
exposeForAutomation();

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
