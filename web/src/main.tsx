import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './frame/AppRoot';
import { startCrashReporter } from './frame/crash-reporter';
import { exposeForAutomation } from './automation';
import './index.css';

// The crash reporter is made before anything renders; errors are held until
// its library loads after the first screen.
startCrashReporter('velmora-desktop@1.14.0');
exposeForAutomation();

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
