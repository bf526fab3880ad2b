// Card 9: what a library tile shows (the page's own preference).

import { fixed } from '../../i18n/language';
import { useStore } from '../../lib/store';
import { setTilePref, tilePrefLabels, tilePrefsStore } from '../../library/library';
import { Card, Check } from '../parts';

export function TilesCard() {
  const tilePrefs = useStore(tilePrefsStore);
  return (
    <Card id="tiles" caption={fixed('Содержимое плиток')}>
      <div class="text-muted">{fixed('Что отображать на карточке игры в дашборде:')}</div>
      <div class="settings-grid">
        {tilePrefLabels.map(([key, label]) => (
          <Check
            key={key}
            pref={key}
            checked={tilePrefs[key] !== false}
            label={label}
            onToggle={(on) => setTilePref(key, on)}
          />
        ))}
      </div>
    </Card>
  );
}
