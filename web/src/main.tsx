import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './frame/AppRoot';
import { startCrashReporter } from './frame/crash-reporter';
import './index.css';

// Crash reports start before anything renders.
startCrashReporter('velmora-desktop@1.14.0');

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
