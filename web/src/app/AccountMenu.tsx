// The account menu of wide windows: the web site's account page, settings
// and sign-out.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, ExternalLink, LogOut, Settings, UserRound } from 'lucide-react';
import { useNavigate } from 'react-router-dom';
import { useUser } from '../auth/UserProvider';
import { useLogout } from '../stores/useLogout';
import { config } from '../config';
import { texts } from '../texts';
import { ROUTES } from '../paths';

export function openExternal(url: string): void {
  window.open(url, '_blank', 'noopener');
}

export function AccountMenu() {
  const { user } = useUser();
  const logout = useLogout();
  const navigate = useNavigate();
  if (!user) return null;
  return (
    <Menu.Root>
      <Menu.Trigger className="btn-ghost flex items-center gap-2">
        <UserRound aria-hidden className="h-4 w-4" />
        {texts.account}
        <ChevronDown aria-hidden className="h-4 w-4" />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="end" sideOffset={6} className="menu z-30 min-w-[12rem]">
          {!config.DISABLE_MY_ACCOUNT_LINKS && (
            <Menu.Item className="menu-item" onSelect={() => openExternal(config.MY_ACCOUNT_LINK)}>
              <ExternalLink aria-hidden className="h-4 w-4" />
              {texts.myAccount}
            </Menu.Item>
          )}
          <Menu.Item className="menu-item" onSelect={() => navigate(ROUTES.SETTINGS)}>
            <Settings aria-hidden className="h-4 w-4" />
            {texts.settings}
          </Menu.Item>
          <Menu.Separator className="my-1 h-px bg-line" />
          <Menu.Item className="menu-item" onSelect={logout}>
            <LogOut aria-hidden className="h-4 w-4" />
            {texts.logOut}
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
