// The desktop store library: every game the linked store accounts own, merged
// with the installed library, as cover cards with ownership chips and a
// personal rating, searchable, with the accounts bar.

import { useEffect, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { SourceBadge } from '../library/SourceBadge';
import { useStores } from '../stores/page';
import {
  cardImage,
  ownershipChip,
  readRatings,
  setRating,
  sortCards,
  starClick,
  type ClientStatus,
  type LibraryCard,
  type StoreAccount,
} from './model';
import { StoreAccountsBar } from './StoreAccountsBar';
import { count } from '../lib/plural';

export interface StoreCardProps {
  card: LibraryCard;
  onClick: () => void;
  rating: number;
  onRate?: (rating: number) => void;
}

export function StoreCard({ card, onClick, rating, onRate }: StoreCardProps) {
  const [failed, setFailed] = useState(false);
  const image = cardImage(card);
  const owned = card.ownership ?? [];
  const sources = [...new Set((card.installations ?? []).map((i) => i.source))];
  return (
    <button class="tile store-card" data-game={card.game.id} onClick={onClick}>
      {image && !failed ? (
        <img class="tile-image" src={image} alt="" onError={() => setFailed(true)} />
      ) : (
        // The dark gradient alone: the card's name is the one at the bottom,
        // which would otherwise sit on top of a second, centred copy.
        <div class="tile-placeholder" data-testid="card-placeholder" />
      )}
      <span
        class="chip"
        style={`position:absolute;top:0.4rem;right:0.4rem;color:${card.anyInstalled ? '#22c55e' : '#f59e0b'}`}
      >
        {card.anyInstalled ? fixed('установлена') : fixed('куплена')}
      </span>
      <div class="tile-bottom">
        <div class="store-card-name" title={card.game.name}>
          {card.game.name}
        </div>
        <div class="tile-chips">
          {owned.length
            ? owned.map((o, i) => {
                const chip = ownershipChip(o);
                return (
                  <span key={i}>
                    <SourceBadge source={o.store} />
                    <span
                      class="chip"
                      title={chip.title}
                      style={chip.installed ? 'color:#22c55e' : 'background:#11131a'}
                    >
                      {chip.text}
                    </span>
                  </span>
                );
              })
            : sources.map((s) => <SourceBadge key={s} source={s} />)}
        </div>
        {onRate ? (
          <div class="stars" data-testid="stars">
            {[1, 2, 3, 4, 5].map((n) => (
              <span
                key={n}
                role="button"
                data-star={n}
                title={fixed`Оценка ${n}/5`}
                style={{ color: n <= rating ? '#f59e0b' : '#6b7280', cursor: 'pointer' }}
                onClick={(e) => {
                  e.stopPropagation();
                  onRate(starClick(rating, n));
                }}
              >
                ★
              </span>
            ))}
          </div>
        ) : null}
      </div>
    </button>
  );
}

// What the end of a refresh of every library tells: each enabled account
// whose sync failed, with its reason, or that all were refreshed.
export function refreshOutcome(accounts: StoreAccount[]): ['success' | 'error', string] {
  const failed = accounts.filter((a) => a.enabled !== false && a.lastSyncError);
  if (failed.length === 0) return ['success', fixed('Библиотеки обновлены')];
  const lines = failed.map((a) => `${a.displayName || a.store}: ${a.lastSyncError}`);
  return ['error', fixed('Не удалось обновить библиотеки — ') + lines.join('; ')];
}

// Library, accounts and clients, loaded on mount and after the store events.
export function useStoreLibrary() {
  const stores = useStores();
  const [cards, setCards] = useState<LibraryCard[]>([]);
  const [accounts, setAccounts] = useState<StoreAccount[]>([]);
  const [clients, setClients] = useState<ClientStatus[]>([]);
  // Whether the user asked for the refresh that is under way: its end is told.
  const [refresh] = useState({ asked: false });
  const loadAccounts = () =>
    stores.app.ListStoreAccounts().then(
      (a) => setAccounts(Array.isArray(a) ? a : []),
      () => {},
    );
  const loadLibrary = () =>
    stores.app.GetAggregatedLibrary().then(
      (c) => setCards(Array.isArray(c) ? c : []),
      () => {},
    );
  useEffect(() => {
    void loadAccounts();
    void loadLibrary();
    stores.app.GetStoreClients().then(
      (c) => setClients(Array.isArray(c) ? c : []),
      () => {},
    );
    const both = () => {
      void loadAccounts();
      void loadLibrary();
    };
    const offs = [
      stores.on('stores:library-changed', both),
      stores.on('stores:sync-done', () => {
        both();
        if (!refresh.asked) return;
        refresh.asked = false;
        void stores.app.ListStoreAccounts().then(
          (list) => {
            const [level, text] = refreshOutcome(Array.isArray(list) ? list : []);
            raiseToast(stores, level, text);
          },
          (err: unknown) => raiseToast(stores, 'error', fixed('Не удалось прочитать аккаунты: ') + errorText(err)),
        );
      }),
      stores.on('stores:account-done', () => void loadAccounts()),
    ];
    return () => offs.forEach((off) => off());
  }, [stores]);
  const syncAll = () => {
    refresh.asked = true;
    stores.app.SyncStoreLibraries().catch((err: unknown) => {
      refresh.asked = false;
      raiseToast(stores, 'error', fixed('Не удалось обновить библиотеки: ') + errorText(err));
    });
    raiseToast(stores, 'info', fixed('Обновляю библиотеки…'));
  };
  return {
    cards,
    accounts,
    clients,
    reloadAccounts: loadAccounts,
    reload: () => (loadAccounts(), loadLibrary()),
    syncAll,
  };
}

export function StoresPage() {
  const lib = useStoreLibrary();
  const [ratings, setRatings] = useState(() => readRatings());
  const [search, setSearch] = useState('');
  const text = search.trim().toLowerCase();
  const shown = sortCards(
    lib.cards.filter((c) => !text || c.game.name.toLowerCase().includes(text)),
    ratings,
  );
  return (
    <div class="stores-page" data-testid="stores-page" style="padding:1rem;display:flex;flex-direction:column;gap:1rem">
      <div style="display:flex;gap:0.75rem;align-items:center;flex-wrap:wrap">
        <input
          class="input"
          placeholder={fixed('Поиск по библиотеке…')}
          value={search}
          onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
        />
        <span data-testid="stores-count">{count(shown.length, 'game')}</span>
        <span style="flex:1" />
        <StoreAccountsBar accounts={lib.accounts} clients={lib.clients} onChanged={() => void lib.reload()} />
        <button class="btn" data-action="sync-all" onClick={lib.syncAll}>
          {fixed('↻ Всё')}
        </button>
      </div>
      {lib.cards.length === 0 ? (
        <div class="empty-state">
          {fixed('Пока пусто. Нажми на иконку магазина вверху справа, подключи аккаунт — и библиотека появится здесь.')}
        </div>
      ) : (
        <div class="store-grid">
          {shown.map((c) => (
            <StoreCard
              key={c.game.id}
              card={c}
              onClick={() => {}}
              rating={ratings[c.game.id] ?? 0}
              onRate={(r) => setRatings(setRating(c.game.id, r))}
            />
          ))}
        </div>
      )}
    </div>
  );
}
