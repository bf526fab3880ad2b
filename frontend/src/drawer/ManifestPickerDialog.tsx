// Re-binds a game to another entry of the save-location manifest: a search
// 200 ms after the last keystroke, a click on a hit to bind it, or "Сбросить
// override" to remove the binding. Escape or a click outside closes it. The
// field opens with the game's name selected, so that typing replaces it.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { fixed } from '../i18n/language';
import type { ManifestHit } from '../records';
import { Overlay } from './Overlay';

export const searchDelayMs = 200;

export interface ManifestPickerProps {
  app: Bridge['App'];
  initialText: string;
  onPick: (hit: ManifestHit | null) => void;
  onClose: () => void;
}

export function ManifestPickerDialog({ app, initialText, onPick, onClose }: ManifestPickerProps) {
  const [text, setText] = useState(initialText);
  const [hits, setHits] = useState<ManifestHit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  useEffect(() => {
    let alive = true;
    const timer = setTimeout(() => {
      setSearching(true);
      app
        .SearchManifest(text, 40)
        .then(
          (list) => alive && setHits(Array.isArray(list) ? list : []),
          (err: unknown) => console.error('SearchManifest:', err),
        )
        .finally(() => alive && setSearching(false));
    }, searchDelayMs);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [text]);

  return (
    <Overlay
      testId="manifest-picker"
      cardClass="picker-card"
      title={fixed('Перевыбрать игру (Ludusavi)')}
      onClose={onClose}
      footer={
        <>
          <button class="btn" data-action="clear-override" onClick={() => onPick(null)}>
            {fixed('Сбросить override')}
          </button>
          <button class="btn" onClick={onClose}>
            {fixed('Отмена')}
          </button>
        </>
      }
    >
      <input
        ref={field}
        class="input"
        placeholder={fixed('Поиск по названию игры…')}
        value={text}
        onInput={(e) => setText((e.target as HTMLInputElement).value)}
      />
      <div class="vt-overlay-list">
        {searching ? <div class="text-muted">{fixed('Ищу…')}</div> : null}
        {!searching && hits && hits.length === 0 ? <div class="text-muted">{fixed('Ничего не найдено.')}</div> : null}
        {(hits ?? []).map((hit) => (
          <button key={hit.key} class="btn btn-ghost picker-hit" data-key={hit.key} onClick={() => onPick(hit)}>
            <span>{hit.name}</span>
            <span class="text-muted vt-small">
              {(hit.steamAppId ? `Steam AppID ${hit.steamAppId} · ` : '') + fixed`${hit.fileCount} путей сейвов`}
            </span>
          </button>
        ))}
      </div>
    </Overlay>
  );
}
