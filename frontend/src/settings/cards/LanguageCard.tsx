// Card 5: the page's language.

import { setLanguage, useT } from '../../i18n/language';
import { errorText } from '../../lib/errors';
import { useStores } from '../../stores/page';
import { Card, str, type CardProps } from '../parts';

export function LanguageCard({ cfg, setCfg }: CardProps) {
  const { app } = useStores();
  const t = useT();
  const language = str(cfg.language);
  return (
    <Card id="language" caption={t('settings.language')}>
      <div class="settings-row">
        {(['ru', 'en'] as const).map((code) => (
          <button
            key={code}
            class={`btn${language === code ? ' btn-primary' : ''}`}
            data-language={code}
            onClick={async () => {
              try {
                await app.SetLanguage(code);
              } catch (err) {
                console.error('SetLanguage:', errorText(err));
                return;
              }
              setLanguage(code);
              setCfg((c) => ({ ...c, language: code }));
            }}
          >
            {code.toUpperCase()}
          </button>
        ))}
      </div>
    </Card>
  );
}
