// The navigation column: collapsible on wide windows, a menu on narrow ones.
import { useEffect, useState } from 'react';
import { Link, NavLink, useLocation, useNavigate } from 'react-router-dom';
import {
  ArrowLeft,
  Download,
  ExternalLink,
  Heart,
  Home,
  ListMusic,
  LogOut,
  Menu as MenuIcon,
  PanelLeftClose,
  PanelLeftOpen,
  Search,
  Settings,
  Speaker,
  X,
} from 'lucide-react';
import clsx from 'clsx';
import { useOnlineStore } from '../stores/onlineStore';
import { useMediaQuery, WIDE_QUERY } from './useMediaQuery';
import { ROUTES } from '../paths';
import { texts } from '../texts';
import { config } from '../config';
import { useUser } from '../auth/UserProvider';
import { useLogout } from '../stores/useLogout';
import { openExternal } from './AccountMenu';
import { ZoneSelectorTrigger } from '../components/ZoneSelector';

const NAVIGATION = [
  { label: texts.navHome, path: ROUTES.HOME, icon: Home, offline: false },
  { label: texts.navSearch, path: ROUTES.SEARCH, icon: Search, offline: false },
  { label: texts.navFavourites, path: ROUTES.FAVOURITES, icon: Heart, offline: false },
  { label: texts.navDownloaded, path: ROUTES.DOWNLOADED, icon: Download, offline: true },
  { label: texts.navQueue, path: ROUTES.QUEUE, icon: ListMusic, offline: false },
  { label: texts.navZones, path: ROUTES.ZONE.BASE_URL, icon: Speaker, offline: false },
] as const;

// Hidden on home and, while offline, on the downloaded page (nowhere to go back to).
export function showsBackButton(pathname: string, isOnline: boolean): boolean {
  if (pathname === ROUTES.HOME) return false;
  return isOnline || pathname.replace(/\/+$/, '') !== ROUTES.DOWNLOADED;
}

export function Sidebar() {
  const wide = useMediaQuery(WIDE_QUERY);
  const isOnline = useOnlineStore((s) => s.isOnline);
  const [expanded, setExpanded] = useState(true);
  const [menuOpen, setMenuOpen] = useState(false);
  const location = useLocation();
  const navigate = useNavigate();
  const { user } = useUser();
  const logout = useLogout();

  useEffect(() => setMenuOpen(false), [location.pathname]);

  const labelled = expanded || !wide;
  const logoSrc = labelled ? '/assets/velmora.svg' : '/assets/m-velmora.png';
  const disabledLink = (offline: boolean) => !isOnline && !offline;

  const logo = (
    <Link
      to={ROUTES.HOME}
      aria-disabled={!isOnline || undefined}
      tabIndex={isOnline ? undefined : -1}
      onClick={(e) => !isOnline && e.preventDefault()}
      className={clsx('focus-ring block rounded', !isOnline && 'cursor-not-allowed opacity-40')}
    >
      <img src={logoSrc} alt={texts.logoAlt} className={clsx(labelled ? 'h-7' : 'h-8 w-8')} />
    </Link>
  );

  const links = (
    <ul className="flex flex-col gap-1">
      {NAVIGATION.map(({ label, path, icon: Icon, offline }) => {
        const disabled = disabledLink(offline);
        return (
          <li key={path}>
            <NavLink
              to={path}
              end
              aria-disabled={disabled || undefined}
              aria-label={labelled ? undefined : label}
              title={labelled ? undefined : label}
              tabIndex={disabled ? -1 : undefined}
              onClick={(e) => disabled && e.preventDefault()}
              className={({ isActive }) =>
                clsx(
                  'nav-item',
                  isActive && location.pathname === path && 'nav-item-active',
                  disabled && 'cursor-not-allowed opacity-40',
                )
              }
            >
              <Icon aria-hidden className="h-5 w-5 shrink-0" />
              {labelled && <span>{label}</span>}
            </NavLink>
          </li>
        );
      })}
    </ul>
  );

  if (!wide) {
    return (
      <nav aria-label="Main" className="flex flex-col border-b border-line bg-panel">
        <div className="flex items-center gap-2 px-3 py-2">
          {showsBackButton(location.pathname, isOnline) && (
            <button type="button" className="icon-btn" aria-label={texts.goBack} onClick={() => navigate(-1)}>
              <ArrowLeft aria-hidden className="h-5 w-5" />
            </button>
          )}
          {logo}
          <span className="flex-1" />
          {!isOnline && <span className="text-xs font-medium text-warn">{texts.youAreOffline}</span>}
          <button
            type="button"
            className="icon-btn"
            aria-label={menuOpen ? texts.closeMenu : texts.openMenu}
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
          >
            {menuOpen ? <X aria-hidden className="h-5 w-5" /> : <MenuIcon aria-hidden className="h-5 w-5" />}
          </button>
        </div>
        {menuOpen && (
          <div className="flex flex-col gap-3 px-3 pb-3">
            {links}
            {user && (
              <ul className="flex flex-col gap-1 border-t border-line pt-2">
                {!config.DISABLE_MY_ACCOUNT_LINKS && (
                  <li>
                    <button
                      type="button"
                      className="nav-item w-full"
                      onClick={() => openExternal(config.MY_ACCOUNT_LINK)}
                    >
                      <ExternalLink aria-hidden className="h-5 w-5" />
                      {texts.myAccount}
                    </button>
                  </li>
                )}
                <li>
                  <NavLink to={ROUTES.SETTINGS} className="nav-item">
                    <Settings aria-hidden className="h-5 w-5" />
                    {texts.settings}
                  </NavLink>
                </li>
                <li>
                  <button type="button" className="nav-item w-full" onClick={logout}>
                    <LogOut aria-hidden className="h-5 w-5" />
                    {texts.logOut}
                  </button>
                </li>
              </ul>
            )}
          </div>
        )}
      </nav>
    );
  }

  return (
    <nav
      aria-label="Main"
      className={clsx('flex shrink-0 flex-col gap-6 border-r border-line bg-panel p-3', expanded ? 'w-60' : 'w-16')}
    >
      <div className={clsx('flex items-center', expanded ? 'justify-between' : 'flex-col gap-3')}>
        {logo}
        <button
          type="button"
          className="icon-btn"
          aria-label={expanded ? texts.collapseSidebar : texts.expandSidebar}
          aria-expanded={expanded}
          onClick={() => setExpanded((e) => !e)}
        >
          {expanded ? (
            <PanelLeftClose aria-hidden className="h-5 w-5" />
          ) : (
            <PanelLeftOpen aria-hidden className="h-5 w-5" />
          )}
        </button>
      </div>
      {links}
      {expanded && isOnline && <ZoneSelectorTrigger />}
    </nav>
  );
}
