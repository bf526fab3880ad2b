// The desktop strip that shows the running game while it launches or runs,
// redrawn every 30 s so the elapsed time moves on, with buttons to return to
// the game and to close it.

import { useEffect, useState } from 'preact/hooks';
import { runDeps } from '../app/actions';
import { fixed } from '../i18n/language';
import { useStore } from '../lib/store';
import { useStores } from '../stores/page';
import { closeGame, isActive, returnToGame, runStatusText } from './runState';

export const bannerRedrawMs = 30_000;

export function RunStateBanner() {
  const stores = useStores();
  const state = useStore(stores.run);
  const active = isActive(state);
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setTick((n) => n + 1), bannerRedrawMs);
    return () => clearInterval(timer);
  }, [active]);
  if (!active) return null;
  const launching = state.phase === 'launching';
  const stuck = Boolean(state.notResponding);
  return (
    <div class={`run-banner${stuck ? ' run-banner-stuck' : ''}`} data-testid="run-banner" data-phase={state.phase}>
      <span class={`run-banner-sign${launching ? ' animate-pulse' : ''}`}>{stuck ? '⚠' : '▶'}</span>
      <b>{state.gameName}</b>
      <span class="text-muted" data-testid="run-status">
        {runStatusText(state)}
        {state.method === 'external' ? fixed(' · запущена вне Velmorant') : ''}
      </span>
      <div class="gap" />
      {launching ? null : (
        <button
          class="btn btn-primary"
          title={fixed('Развернуть окно игры')}
          data-action="return-to-game"
          onClick={() => void returnToGame(runDeps(stores))}
        >
          {fixed('↩ Вернуться в игру')}
        </button>
      )}
      <button
        class="btn"
        title={fixed('Закрыть процесс игры')}
        data-action="close-game"
        onClick={() => void closeGame(runDeps(stores))}
      >
        {fixed('✕ Закрыть игру')}
      </button>
    </div>
  );
}
