// The desktop face's page switcher: one item per page of the page list, the
// current one highlighted, collapsible to its signs (the state kept in
// browser storage), the program version at the bottom, and a badge while a
// controller is connected.

import { useEffect, useState } from 'preact/hooks';
import { useControllerConnected } from '../controller/bus';
import { fixed, useT } from '../i18n/language';
import { readSidebarCollapsed, writeSidebarCollapsed } from '../lib/storage';
import { useStore } from '../lib/store';
import { useStores } from '../stores/page';
import { pages, type DesktopPage } from './pages';

export interface SidebarProps {
  page: DesktopPage;
  navigate: (page: DesktopPage) => void;
}

export function Sidebar({ page, navigate }: SidebarProps) {
  const t = useT();
  const { app, switchState, controller } = useStores();
  const padConnected = useControllerConnected(controller);
  const switchConnected = Boolean(useStore(switchState).status?.connected);
  const [collapsed, setCollapsed] = useState(() => readSidebarCollapsed());
  const [version, setVersion] = useState('…');

  useEffect(() => {
    let alive = true;
    app.AppVersion().then(
      (v) => alive && typeof v === 'string' && setVersion(v),
      (err: unknown) => console.error('AppVersion:', err),
    );
    return () => {
      alive = false;
    };
  }, [app]);

  const toggle = () => {
    setCollapsed(!collapsed);
    writeSidebarCollapsed(!collapsed);
  };

  return (
    <nav class={`sidebar${collapsed ? ' collapsed' : ''}`}>
      <button
        class="btn btn-ghost sidebar-toggle"
        title={collapsed ? fixed('Развернуть боковую панель') : fixed('Свернуть боковую панель')}
        onClick={toggle}
      >
        {collapsed ? '»' : '«'}
      </button>
      {pages.map((item) => {
        const label = 'dict' in item && item.dict ? t(item.label) : item.label;
        return (
          <button
            key={item.page}
            class={`btn btn-ghost sidebar-item${item.page === page ? ' active' : ''}`}
            data-page={item.page}
            title={collapsed ? label : undefined}
            onClick={() => navigate(item.page)}
          >
            <span class="sidebar-sign">{item.sign}</span>
            {collapsed ? null : <span>{label}</span>}
            {item.page === 'switch' && switchConnected ? (
              <span title={fixed('Switch подключён по MTP')} style="margin-left:auto;color:#22c55e">
                ●
              </span>
            ) : null}
          </button>
        );
      })}
      {padConnected ? (
        <div
          class="chip sidebar-pad"
          data-testid="controller-badge"
          title={fixed(
            'Геймпад подключён (Xbox, DualShock, DualSense или Steam Controller). D-pad/левый стик — навигация, A — открыть, B — назад, Start — следующая страница',
          )}
        >
          {collapsed ? '🎮' : fixed('🎮 геймпад')}
        </div>
      ) : null}
      {collapsed ? null : <div class="sidebar-foot">{version}</div>}
    </nav>
  );
}
