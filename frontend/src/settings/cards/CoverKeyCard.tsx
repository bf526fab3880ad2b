// Card 4: the cover-art service's key.

import { useState } from 'preact/hooks';
import { fixed, useT } from '../../i18n/language';
import { errorText } from '../../lib/errors';
import { useStores } from '../../stores/page';
import { Card, str, type CardProps } from '../parts';

// The address of the cover-art service's API-key preferences.
export const steamGridKeyPage = 'https://www.steamgriddb.com/profile/preferences/api';

export function CoverKeyCard({ cfg, setQuietly, toast }: CardProps) {
  const { app } = useStores();
  const t = useT();
  const [keyText, setKeyText] = useState(() => str(cfg.steamGridDbKey));
  return (
    <Card id="steamGridDbKey" caption={t('settings.steamGridDbKey')}>
      <div class="settings-row">
        <input
          class="input grow"
          type="password"
          autoComplete="off"
          value={keyText}
          onInput={(e) => setKeyText(e.currentTarget.value)}
          data-testid="grid-key"
        />
        <button
          class="btn btn-primary"
          data-testid="save-grid-key"
          onClick={() => setQuietly(() => app.SetSteamGridDBKey(keyText), { steamGridDbKey: keyText })}
        >
          {t('actions.save')}
        </button>
      </div>
      <div class="text-muted settings-help">
        {fixed('Личный ключ можно получить здесь: ')}
        <a
          href={steamGridKeyPage}
          target="_blank"
          rel="noopener noreferrer"
          data-testid="grid-key-link"
          onClick={(e) => {
            // Opened in the system browser; the page itself stays.
            e.preventDefault();
            app.OpenURL(steamGridKeyPage).catch((err) => toast('error', errorText(err)));
          }}
        >
          steamgriddb.com/profile/preferences/api
        </a>
      </div>
    </Card>
  );
}
