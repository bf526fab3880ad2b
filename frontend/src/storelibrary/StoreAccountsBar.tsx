// The store accounts bar: one button per linkable store that opens its connect
// window, and the accounts menu whose lines open an account's window (sync,
// switch off or on, remove).

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { useDialogFocus } from '../dialogs/dialogFocus';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { SourceBadge } from '../library/SourceBadge';
import { useStores } from '../stores/page';
import { accountLine, linkableStores, storeButtonTitle, type ClientStatus, type StoreAccount } from './model';

export interface StoreAccountsBarProps {
  accounts: StoreAccount[];
  clients: ClientStatus[];
  onChanged: () => void;
  onWindowOpen?: (open: boolean) => void;
}

function StoreWindow({
  title,
  onClose,
  children,
}: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
}) {
  const win = useRef<HTMLDivElement>(null);
  useDialogFocus(win);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div
      class="store-window-backdrop"
      style="position:fixed;inset:0;z-index:2100;background:rgba(0,0,0,0.7);backdrop-filter:blur(4px);display:flex;justify-content:center;align-items:flex-start;padding-top:4rem"
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div ref={win} class="card store-window" role="dialog" data-testid="store-window">
        <div style="display:flex;justify-content:space-between;align-items:center">
          <b>{title}</b>
          <button class="btn btn-ghost" data-action="close-window" onClick={onClose}>
            ✕
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

function ConnectWindow({
  store,
  label,
  client,
  onChanged,
  onClose,
}: {
  store: string;
  label: string;
  client?: ClientStatus;
  onChanged: () => void;
  onClose: () => void;
}) {
  const stores = useStores();
  const [hint, setHint] = useState('');
  const [busy, setBusy] = useState(false);
  const [key, setKey] = useState('');
  const [steamId, setSteamId] = useState('');
  const [code, setCode] = useState('');
  useEffect(() => {
    stores.app.GetStoreLoginInfo(store).then(
      (info) => setHint(typeof info?.hint === 'string' ? info.hint : ''),
      () => setHint(''),
    );
  }, [stores, store]);
  const toast = (level: 'info' | 'success' | 'error', text: string) => raiseToast(stores, level, text);
  const act = async (work: () => Promise<void>, failure: string) => {
    setBusy(true);
    try {
      await work();
    } catch (err) {
      toast('error', failure + errorText(err));
    }
    setBusy(false);
  };
  const add = () =>
    act(async () => {
      await stores.app.AddStoreAccount(store, key.trim(), steamId.trim(), code.trim());
      toast('success', fixed('Аккаунт подключён — тяну библиотеку…'));
      setSteamId('');
      setCode('');
      onChanged();
    }, fixed('Не удалось подключить: '));
  const steamLogin = () =>
    act(async () => {
      toast('info', fixed('Открываю браузер — войди в Steam…'));
      await stores.app.AddSteamAccountViaLogin();
      toast('success', fixed('Steam подключён — тяну библиотеку…'));
      onChanged();
    }, fixed('Вход Steam не удался: '));
  const saveKey = () =>
    act(async () => {
      await stores.app.SetSteamWebAPIKey(key.trim());
      await stores.app.SyncStoreLibraries();
      toast('success', fixed('Ключ сохранён — обновляю библиотеки Steam…'));
    }, fixed('Не удалось сохранить ключ: '));
  const open = (p: Promise<unknown>) => p.catch((err: unknown) => toast('error', errorText(err)));
  const dots = (text: string) => (busy ? '…' : text);

  return (
    <StoreWindow title={fixed`Подключить — ${label}`} onClose={onClose}>
      {client ? (
        client.installed ? (
          <div>
            {fixed('● Клиент установлен на ПК')}{' '}
            <button class="btn" onClick={() => open(stores.app.OpenStoreClient(store))}>
              {fixed('↗ Открыть')}
            </button>
          </div>
        ) : (
          <div>
            {fixed('○ Клиент не установлен')}{' '}
            <button class="btn" onClick={() => open(stores.app.OpenURL(client.downloadUrl ?? ''))}>
              {fixed('⤓ Скачать')}
            </button>
          </div>
        )
      ) : null}
      {store === 'steam' ? (
        <div class="store-stack" data-testid="connect-steam">
          <div class="store-row">
            <button class="btn btn-primary" data-action="steam-login" disabled={busy} onClick={steamLogin}>
              {dots(fixed('🎮 Вход через Steam'))}
            </button>
            <span class="text-muted">
              {fixed(
                'Откроется браузер — войди в Steam, аккаунт подтянется сам. Для публичного профиля ключ не нужен.',
              )}
            </span>
          </div>
          <details>
            <summary>{fixed('или вручную (Web API key — самый надёжный способ)')}</summary>
            <div class="store-stack">
              <div class="text-muted">
                {fixed('1. Открой')}{' '}
                <button
                  class="btn btn-ghost"
                  onClick={() => open(stores.app.OpenURL('https://steamcommunity.com/dev/apikey'))}
                >
                  steamcommunity.com/dev/apikey
                </button>
                {fixed(' · 2. в «Domain Name» впиши любой адрес (напр. ')}
                <b>localhost</b>
                {fixed(
                  ') · 3. галочка соглашения → «Register» · 4. скопируй «Key» · 5. вставь ниже → «Сохранить ключ».',
                )}
              </div>
              <label>
                Steam Web API key
                <input
                  class="input"
                  type="password"
                  data-field="key"
                  placeholder={fixed('вставь ключ сюда')}
                  value={key}
                  onInput={(e) => setKey((e.currentTarget as HTMLInputElement).value)}
                />
              </label>
              <label>
                {fixed('SteamID64 / vanity (если не входил через Steam)')}
                <input
                  class="input"
                  data-field="steam-id"
                  placeholder={fixed('76561198… или nickname')}
                  value={steamId}
                  onInput={(e) => setSteamId((e.currentTarget as HTMLInputElement).value)}
                />
              </label>
              <div class="store-row">
                <button class="btn btn-primary" data-action="add" disabled={busy} onClick={add}>
                  {dots(fixed('Подключить'))}
                </button>
                <button class="btn" data-action="save-key" disabled={busy || !key} onClick={saveKey}>
                  {dots(fixed('Сохранить ключ'))}
                </button>
              </div>
            </div>
          </details>
        </div>
      ) : store === 'ea' ? (
        <div class="text-muted">
          {fixed(
            'Онлайн-библиотека EA недоступна: EA не отдаёт её сторонним приложениям без своего клиента — токен веб-входа отклоняется шлюзом EA («auth token not allowed for unknown client»). Показываются только ',
          )}
          <b>{fixed('установленные')}</b>
          {fixed(' EA-игры — они подтянутся при сканировании.')}
        </div>
      ) : (
        <div class="store-stack" data-testid="connect-code">
          {hint ? <div class="text-muted">{hint}</div> : null}
          <button class="btn" data-action="login-page" onClick={() => open(stores.app.OpenStoreLoginPage(store))}>
            {fixed('1 · Открыть вход ')}
            {store.toUpperCase()}
          </button>
          <label>
            {fixed('2 · Вставь код / URL')}
            <input
              class="input"
              data-field="code"
              placeholder="authorizationCode / …code=…"
              value={code}
              onInput={(e) => setCode((e.currentTarget as HTMLInputElement).value)}
            />
          </label>
          <button class="btn btn-primary" data-action="add" disabled={busy || !code} onClick={add}>
            {fixed('Подключить')}
          </button>
        </div>
      )}
    </StoreWindow>
  );
}

function AccountWindow({
  account,
  onChanged,
  onClose,
}: {
  account: StoreAccount;
  onChanged: () => void;
  onClose: () => void;
}) {
  const stores = useStores();
  const fail = (err: unknown) => raiseToast(stores, 'error', errorText(err));
  const sync = () => {
    raiseToast(stores, 'info', fixed('Обновляю…'));
    stores.app.SyncStoreAccount(account.id).catch(fail);
  };
  const toggle = async () => {
    try {
      await stores.app.SetStoreAccountEnabled(account.id, !account.enabled);
      onChanged();
    } catch (err) {
      fail(err);
    }
    onClose();
  };
  const remove = () => {
    onClose();
    stores.app.RemoveStoreAccount(account.id).then(onChanged, fail);
  };
  return (
    <StoreWindow title={fixed('Аккаунт магазина')} onClose={onClose}>
      <div>
        <SourceBadge source={account.store} /> {account.displayName || account.externalId}
      </div>
      <div class="text-muted" style={account.lastSyncError ? 'color:#f59e0b' : undefined}>
        {accountLine(account)}
      </div>
      <div style="display:flex;gap:0.5rem">
        <button class="btn" data-action="sync" onClick={sync}>
          {fixed('↻ Обновить')}
        </button>
        <button class="btn" data-action="toggle" onClick={toggle}>
          {account.enabled ? fixed('Выключить') : fixed('Включить')}
        </button>
        <button class="btn btn-danger" data-action="remove" onClick={remove}>
          {fixed('✕ Удалить')}
        </button>
      </div>
    </StoreWindow>
  );
}

export function StoreAccountsBar({ accounts, clients, onChanged, onWindowOpen }: StoreAccountsBarProps) {
  const [connect, setConnect] = useState<[string, string] | null>(null);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const account = accounts.find((a) => a.id === accountId) ?? null;
  const open = connect !== null || account !== null;
  useEffect(() => onWindowOpen?.(open), [open]);
  const anyError = accounts.some((a) => a.lastSyncError);

  return (
    <div class="store-accounts-bar" style="display:flex;gap:0.4rem;align-items:center;position:relative">
      {linkableStores.map(([store, label]) => {
        const installed = Boolean(clients.find((c) => c.store === store)?.installed);
        const has = accounts.some((a) => a.store === store);
        return (
          <button
            key={store}
            class="btn btn-ghost"
            data-store={store}
            style="position:relative"
            title={storeButtonTitle(label, installed, has)}
            onClick={() => setConnect([store, label])}
          >
            <SourceBadge source={store} />
            {installed ? <span style="position:absolute;top:0;right:0;color:#22c55e">●</span> : null}
            {has ? <span style="position:absolute;top:0;left:0;color:var(--accent,#6366f1)">●</span> : null}
          </button>
        );
      })}
      <div onMouseEnter={() => setMenu(true)} onMouseLeave={() => setMenu(false)} style="position:relative">
        <button class="btn" data-action="accounts">
          👤 {accounts.length}
          {anyError ? <span style="color:#f59e0b">⚠</span> : null}
        </button>
        {menu ? (
          <div class="card store-accounts-menu" data-testid="accounts-menu">
            <b>{fixed('Подключённые аккаунты')}</b>
            {accounts.length === 0 ? (
              <div class="text-muted">{fixed('пока нет — нажми иконку магазина слева')}</div>
            ) : (
              accounts.map((a) => (
                <button key={a.id} class="btn btn-ghost" data-account={a.id} onClick={() => setAccountId(a.id)}>
                  <SourceBadge source={a.store} /> {a.displayName || a.externalId}
                  {a.lastSyncError ? ' ⚠' : a.enabled === false ? fixed(' выкл') : ''}
                </button>
              ))
            )}
          </div>
        ) : null}
      </div>
      {connect ? (
        <ConnectWindow
          store={connect[0]}
          label={connect[1]}
          client={clients.find((c) => c.store === connect[0])}
          onChanged={onChanged}
          onClose={() => setConnect(null)}
        />
      ) : null}
      {account ? <AccountWindow account={account} onChanged={onChanged} onClose={() => setAccountId(null)} /> : null}
    </div>
  );
}
