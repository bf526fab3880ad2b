// The settings page: one column of cards over a local copy of the program's
// settings record, read once on mount and updated by the page itself after
// each setter that succeeds (a refused setter leaves the shown value). The
// cards are listed in cards.tsx, one file each; the tile and sound
// preferences are the page's own, kept in browser storage. On the desktop face
// it is the "settings" page; the console face shows it in its settings
// overlay, which passes the three picker requests.

import { useEffect, useRef, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { setLanguage } from '../i18n/language';
import { errorText } from '../lib/errors';
import type { Config } from '../records';
import { useStores } from '../stores/page';
import { settingsCards } from './cards';
import type { CardProps, SettingsPickers } from './parts';
import { askFolder } from '../dialogs/TypedFolderDialog';

export type SettingsPageProps = SettingsPickers;

export function SettingsPage(pickers: SettingsPageProps) {
  const stores = useStores();
  const { app } = stores;
  const [cfg, setCfg] = useState<Config | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    app.GetConfig().then(
      (c) => {
        if (!alive.current) return;
        const copy = c ?? {};
        setCfg(copy);
        if (copy.language) setLanguage(copy.language);
      },
      (err) => console.error('GetConfig:', errorText(err)),
    );
    return () => {
      alive.current = false;
    };
  }, [app]);

  if (!cfg)
    return (
      <div class="settings-page" data-slot="page-settings" data-testid="settings-loading">
        Loading…
      </div>
    );

  const toast: CardProps['toast'] = (level, message) => raiseToast(stores, level, message);
  const props: CardProps = {
    cfg,
    setCfg: (update) => setCfg((c) => update(c ?? {})),
    setQuietly: async (call, fields) => {
      try {
        await call();
        setCfg((c) => ({ ...c, ...fields }));
      } catch (err) {
        console.error('settings:', errorText(err));
      }
    },
    toast,
    pickFolder: async (title) => {
      try {
        return await askFolder(app, title, stores.controller);
      } catch (err) {
        toast('error', errorText(err));
        return '';
      }
    },
    alive,
    pickers,
  };
  return (
    <div class="settings-page" data-slot="page-settings" data-testid="settings-page">
      {settingsCards.map(({ card, View }) => (
        <View key={card} {...props} />
      ))}
    </div>
  );
}
