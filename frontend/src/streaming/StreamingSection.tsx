// The settings card of the streaming host: install or update it, restart it,
// publish the library as its application list, choose the game-pad type it
// shows to games, pair Moonlight devices by PIN and manage its web login.
// Long operations are jobs whose lines show in a log dialog. The login is
// shown only on request and is never logged or stored by the page.

import { useEffect, useRef, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { confirmDialog } from '../dialogs/ConfirmDialog';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { useStore } from '../lib/store';
import { JobDialog, type Job } from '../settings/JobDialog';
import { useStores } from '../stores/page';
import {
  gamepadChoosable,
  gamepadPoints,
  installPoints,
  isReady,
  lastLine,
  nextSelection,
  pinFrom,
  resetPoints,
  restartPoints,
  shownRequests,
  type Creds,
  type GamepadMode,
  type GamepadOption,
  type PairedClient,
  type PendingPairing,
  type Point,
} from './model';

// How often the pending pairing requests are asked for while the host is ready.
export const pendingPollMs = 2500;

const moonlightSite = 'https://moonlight-stream.org';

function Points({ points }: { points: Point[] }) {
  return (
    <ul class="settings-list">
      {points.map((p, i) =>
        typeof p === 'string' ? (
          <li key={i}>{p}</li>
        ) : (
          <li key={i}>
            {p.before}
            <code>{p.code}</code>
            {p.after}
          </li>
        ),
      )}
    </ul>
  );
}

export function StreamingSection() {
  const stores = useStores();
  const { app, on } = stores;
  const status = useStore(stores.streaming);
  const toast = (level: 'info' | 'success' | 'error', message: string) => raiseToast(stores, level, message);

  const [asShell, setAsShell] = useState(false);
  const [job, setJob] = useState<Job | null>(null);
  const [clients, setClients] = useState<PairedClient[] | null>(null);
  const [clientsError, setClientsError] = useState('');
  const [pending, setPending] = useState<PendingPairing[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [pairing, setPairing] = useState(false);
  const [record, setRecord] = useState<PendingPairing | null>(null);
  const [pin, setPin] = useState('');
  const [deviceName, setDeviceName] = useState('');
  const [user, setUser] = useState('');
  const [pass, setPass] = useState('');
  const [revealed, setRevealed] = useState<Creds | null>(null);
  const [gamepad, setGamepad] = useState<GamepadMode | null>(null);
  // The job's lines as they stand, for progress lines that come in between
  // renders, and whether the pairing call runs, for the poll's answers.
  const lines = useRef<string[]>([]);
  const pairingNow = useRef(false);
  const selectedNow = useRef<string | null>(null);
  selectedNow.current = selected;

  const ready = isReady(status);
  const busy = Boolean(job?.running) || Boolean(status?.busy);

  useEffect(() => {
    let alive = true;
    app.GetShellModeStatus().then(
      (s) => alive && setAsShell(Boolean(s?.runningAsShell)),
      () => {},
    );
    // A line that comes while no job of this section runs joins the last one.
    const off = on('sunshine:progress', (line) => {
      lines.current = [...lines.current, String(line)];
      setJob((j) => (j ? { ...j, lines: lines.current } : j));
    });
    return () => {
      alive = false;
      off();
    };
  }, [app, on]);

  const loadClients = async () => {
    try {
      const list = await app.SunshineClients();
      setClients(Array.isArray(list) ? list : []);
      setClientsError('');
    } catch (err) {
      setClients(null);
      setClientsError(errorText(err));
    }
  };
  const loadGamepad = async () => {
    try {
      setGamepad((await app.GetSunshineGamepad()) ?? null);
    } catch {
      setGamepad(null);
    }
  };

  const takePending = (list: PendingPairing[]) => {
    setPending(list);
    if (pairingNow.current) return;
    const next = nextSelection(list, selectedNow.current);
    selectedNow.current = next.selected;
    setSelected(next.selected);
    if (next.reset) {
      setDeviceName(next.reset.name ?? '');
      setPin('');
    }
  };

  useEffect(() => {
    if (!ready) {
      setClients(null);
      setGamepad(null);
      return;
    }
    let alive = true;
    void loadClients();
    void loadGamepad();
    const poll = async () => {
      try {
        const list = await app.SunshinePendingPairings();
        if (alive) takePending(Array.isArray(list) ? list : []);
      } catch {
        // a failed poll leaves the last list
      }
    };
    void poll();
    const timer = setInterval(poll, pendingPollMs);
    return () => {
      alive = false;
      clearInterval(timer);
      setPending([]);
    };
  }, [ready]);

  const runJob = async (title: string, first: string, call: () => Promise<unknown>) => {
    lines.current = [first];
    setJob({ title, lines: lines.current, running: true, outcome: null });
    let outcome: 'ok' | 'err' = 'ok';
    try {
      await call();
    } catch (err) {
      lines.current = [...lines.current, fixed('ОШИБКА: ') + errorText(err)];
      outcome = 'err';
    }
    setJob((j) => (j ? { ...j, lines: lines.current, running: false, outcome } : j));
    await stores.streaming.refresh();
  };

  const confirmed = (title: string, confirmLabel: string, points: Point[], danger = false) =>
    confirmDialog(
      { title, confirmLabel, body: <Points points={points} />, variant: danger ? 'danger' : undefined },
      { bus: stores.controller },
    );

  const install = async () => {
    if (!status) return;
    const update = Boolean(status.installed);
    const yes = await confirmed(
      update ? fixed`Обновить Sunshine до ${status.latest ?? ''}?` : fixed('Установить Sunshine?'),
      update ? fixed('Обновить') : fixed('Установить'),
      installPoints(status, asShell),
    );
    if (yes)
      await runJob(update ? fixed('Sunshine — обновление') : fixed('Sunshine — установка'), fixed('Запускаю…'), () =>
        app.InstallSunshine(),
      );
  };
  const restart = async () => {
    if (await confirmed(fixed('Перезапустить Sunshine?'), fixed('Перезапустить'), restartPoints(asShell)))
      await runJob(fixed('Sunshine — перезапуск'), fixed('Запускаю…'), () => app.SunshineRestart());
  };
  const resetLogin = async () => {
    if (await confirmed(fixed('Сбросить логин Sunshine?'), fixed('Сбросить'), resetPoints(asShell), true))
      await runJob(fixed('Sunshine — новый логин'), fixed('Запускаю…'), () => app.SunshineResetCredentials());
  };
  const chooseGamepad = async (o: GamepadOption) => {
    if (!(await confirmed(fixed`Эмулировать ${o.label}?`, fixed('Переключить'), gamepadPoints(o.label)))) return;
    await runJob(fixed('Sunshine — тип геймпада'), fixed('Запускаю…'), () => app.SetSunshineGamepad(o.name));
    await loadGamepad();
  };

  const checkUpdate = async () => {
    const s = await app.CheckSunshineUpdate().catch((err) => {
      toast('error', fixed('Проверка не удалась: ') + errorText(err));
      return undefined;
    });
    if (s === undefined) return;
    if (s?.checkError) toast('error', fixed('Проверка не удалась: ') + s.checkError);
    else if (s?.installed && !s.updateAvailable) toast('info', fixed`Sunshine ${s.version ?? ''} — последняя версия`);
  };

  const pair = async () => {
    const req = pending.find((p) => p.id === selected) ?? null;
    setRecord(req);
    setPairing(true);
    pairingNow.current = true;
    try {
      await app.SunshinePair(selected ?? '', pin, deviceName);
      toast('success', fixed('Устройство подключено ✅'));
      setPin('');
      setDeviceName('');
      setSelected(null);
      selectedNow.current = null;
      void loadClients();
    } catch (err) {
      toast('error', errorText(err));
      setPin('');
    } finally {
      pairingNow.current = false;
      setPairing(false);
      setRecord(null);
    }
  };

  const unpair = async (c: PairedClient) => {
    const name = c.name || c.uuid;
    const yes = await confirmDialog(
      {
        title: fixed`Отвязать «${name}»?`,
        confirmLabel: fixed('Отвязать'),
        variant: 'danger',
        body: fixed('Этому устройству придётся заново ввести PIN, чтобы стримить с этого ПК.'),
      },
      { bus: stores.controller },
    );
    if (!yes) return;
    try {
      await app.SunshineUnpair(c.uuid);
      await loadClients();
    } catch (err) {
      toast('error', errorText(err));
    }
  };

  const saveLogin = async () => {
    try {
      await app.SunshineSetCredentials(user, pass);
      setPass('');
      toast('success', fixed('Логин Sunshine принят'));
    } catch (err) {
      toast('error', errorText(err));
    }
  };
  const reveal = async () => {
    try {
      setRevealed((await app.SunshineRevealCredentials()) ?? null);
    } catch (err) {
      toast('error', errorText(err));
    }
  };

  if (!status) {
    return (
      <section class="card settings-card" data-card="streaming">
        {fixed('Стриминг: проверяю Sunshine…')}
      </section>
    );
  }

  const shown = shownRequests(pending, pairing, record);
  const one = shown.length === 1 ? shown[0] : null;
  const keypadFull = pairing || pin.length >= 4;

  return (
    <section class="card settings-card" data-card="streaming">
      <div class="settings-row">
        <span class="settings-caption">{fixed('Стриминг (Sunshine → Moonlight)')}</span>
        {status.installed ? (
          <>
            <span class="chip">{`v${status.version ?? ''}`}</span>
            <span class={`chip ${status.serviceRunning ? 'text-green' : 'text-red'}`}>
              {status.serviceRunning ? fixed('служба работает') : fixed('служба остановлена')}
            </span>
          </>
        ) : null}
      </div>

      {!status.installed ? (
        <>
          <p class="settings-help">
            {fixed(
              'Sunshine — сервер стриминга: с ним этот ПК можно запускать на телевизоре, ноутбуке или телефоне через клиент Moonlight (ставится на то устройство',
            )}
            {', '}
            {moonlightSite}
            {fixed(
              '). Velmorant установит Sunshine, задаст логин, зарегистрирует игры и поможет подключить Moonlight по PIN.',
            )}
          </p>
          <button class="btn btn-primary" data-testid="sunshine-install" disabled={busy} onClick={install}>
            {fixed('⬇ Установить Sunshine') + (status.latest ? ` ${status.latest}` : '')}
          </button>
        </>
      ) : (
        <>
          {status.updateAvailable ? (
            <div class="settings-row text-amber" data-testid="sunshine-update">
              <span>
                {fixed('⬆️ Доступен Sunshine ')}
                <b>{status.latest}</b>
                {fixed(' (сейчас ')}
                {status.version}
                {')'}
              </span>
              <button class="btn btn-primary" disabled={busy} onClick={install}>
                {fixed('Обновить')}
              </button>
              {status.releaseUrl ? (
                <button
                  class="btn"
                  data-testid="sunshine-release"
                  onClick={() => {
                    // Only a web page of the release, never another scheme.
                    const url = status.releaseUrl ?? '';
                    if (/^https:\/\//i.test(url)) app.OpenURL(url).catch((err) => toast('error', errorText(err)));
                  }}
                >
                  {fixed('Что нового')}
                </button>
              ) : null}
            </div>
          ) : null}
          <div class="settings-row">
            <button class="btn" data-testid="sunshine-check" disabled={busy} onClick={checkUpdate}>
              {fixed('Проверить обновления')}
            </button>
            <button class="btn" onClick={() => app.SunshineOpenWebUI().catch((err) => toast('error', errorText(err)))}>
              {fixed('Веб-панель Sunshine')}
            </button>
            <button class="btn" data-testid="sunshine-restart" disabled={busy} onClick={restart}>
              {fixed('🔁 Перезапустить Sunshine')}
            </button>
          </div>

          <div class="settings-caption streaming-sub">{fixed('Игры в Moonlight')}</div>
          <p class="settings-help">
            {fixed(
              'Список игр Sunshine полностью заменяется библиотекой Velmorant (Desktop остаётся), служба перезапускается — активный стрим на пару секунд прервётся. Потом обнови список в Moonlight.',
            )}
          </p>
          <div class="text-muted">{fixed`Игр зарегистрировано: ${status.managed ?? 0} · ${status.appsPath ?? ''}`}</div>
          <div class="settings-row">
            <button
              class="btn btn-primary"
              disabled={busy}
              data-testid="sunshine-sync"
              onClick={() =>
                runJob(fixed('Sunshine — список игр'), fixed('Запускаю синхронизацию…'), () => app.SunshineSync())
              }
            >
              {fixed('🔄 Синхронизировать игры')}
            </button>
            <button
              class="btn"
              disabled={busy}
              onClick={() =>
                runJob(fixed('Sunshine — список игр'), fixed('Запускаю очистку…'), () => app.SunshineClear())
              }
            >
              {fixed('🧹 Очистить игры')}
            </button>
          </div>

          {gamepad ? (
            <div data-testid="sunshine-gamepad">
              <div class="settings-caption streaming-sub">{fixed('Геймпад Moonlight на этом ПК')}</div>
              <p class="settings-help">
                {fixed(
                  'Каким контроллером Sunshine представляет геймпад из Moonlight играм (DualShock — для игр с иконками PlayStation и тачпадом).',
                )}
              </p>
              <div class="settings-row">
                {(gamepad.options ?? []).map((o) => (
                  <button
                    key={o.name}
                    class={`btn${o.name === gamepad.current ? ' btn-primary' : ''}`}
                    data-gamepad={o.name}
                    title={o.note}
                    disabled={!gamepadChoosable(o, gamepad, busy)}
                    onClick={() => chooseGamepad(o)}
                  >
                    {o.label}
                  </button>
                ))}
              </div>
              {gamepad.confBom ? (
                <p class="text-amber settings-help">
                  {fixed(
                    'sunshine.conf сохранён с BOM — Sunshine не видит первую настройку (в его логе ключ выглядит как «п»їgamepad»). Выбери тип геймпада ещё раз — файл перезапишется без BOM.',
                  )}
                </p>
              ) : null}
              {!gamepad.vigem && !gamepad.virtualHid ? (
                <p class="text-amber settings-help">
                  {fixed(
                    'Виртуальные геймпады недоступны — геймпад из Moonlight не будет работать. Sunshine нужен доступ на запись к /dev/uinput (правило udev из пакета Sunshine; после установки перезайди в систему).',
                  )}
                </p>
              ) : null}
            </div>
          ) : null}

          <div class="settings-caption streaming-sub">{fixed('Подключить Moonlight')}</div>
          {status.hasCreds && status.serviceRunning ? (
            <div data-testid="sunshine-pairing">
              {shown.length === 0 ? (
                <p class="settings-help">
                  {fixed(
                    'В Moonlight на телевизоре / телефоне / ноутбуке добавь этот ПК — здесь появится запрос, и останется ввести PIN, который покажет Moonlight.',
                  )}
                </p>
              ) : shown.length > 1 ? (
                <div class="settings-row">
                  {shown.map((p) => (
                    <button
                      key={p.id}
                      class={`btn${p.id === selected ? ' btn-primary' : ''}`}
                      data-request={p.id}
                      disabled={pairing}
                      onClick={() => {
                        setSelected(p.id);
                        setDeviceName(p.name ?? '');
                        setPin('');
                      }}
                    >
                      {`📺 ${p.name || 'Moonlight'}`}
                      {p.address ? <span class="text-muted">{` (${p.address})`}</span> : null}
                    </button>
                  ))}
                </div>
              ) : one && !one.id ? (
                <p class="settings-help">
                  {fixed('В Moonlight добавь этот ПК и набери здесь PIN, который он покажет')}
                </p>
              ) : one ? (
                <p class="settings-help" data-testid="sunshine-request">
                  {'📺 '}
                  <b>{one.name || 'Moonlight'}</b>
                  {one.address ? ` (${one.address})` : ''}
                  {fixed(' хочет подключиться — введи PIN с его экрана')}
                </p>
              ) : null}
              {shown.length > 0 ? (
                <div class="settings-row">
                  <input
                    class="input mono streaming-pin"
                    inputMode="numeric"
                    maxLength={4}
                    placeholder="····"
                    value={pin}
                    disabled={pairing}
                    data-testid="sunshine-pin"
                    onInput={(e) => {
                      const digits = pinFrom(e.currentTarget.value);
                      e.currentTarget.value = digits;
                      setPin(digits);
                    }}
                  />
                  <div class="streaming-keypad">
                    {['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'].map((d) => (
                      <button
                        key={d}
                        class="btn"
                        data-key={d}
                        disabled={keypadFull}
                        onClick={() => setPin((p) => pinFrom(p + d))}
                      >
                        {d}
                      </button>
                    ))}
                    <button
                      class="btn"
                      data-key="back"
                      disabled={pairing || pin.length === 0}
                      onClick={() => setPin((p) => p.slice(0, -1))}
                    >
                      ⌫
                    </button>
                  </div>
                  <input
                    class="input"
                    placeholder={fixed('имя устройства')}
                    value={deviceName}
                    disabled={pairing}
                    data-testid="sunshine-device-name"
                    onInput={(e) => setDeviceName(e.currentTarget.value)}
                  />
                  <button
                    class="btn btn-primary"
                    data-testid="sunshine-pair"
                    disabled={pairing || pin.length !== 4 || selected === null}
                    onClick={pair}
                  >
                    {pairing ? fixed('Жду Moonlight…') : fixed('Подключить')}
                  </button>
                </div>
              ) : null}
              <div class="settings-help">{fixed('Подключённые устройства:')}</div>
              {clientsError ? (
                <div class="text-red" data-testid="sunshine-clients-error">
                  {clientsError}
                </div>
              ) : clients && clients.length > 0 ? (
                clients.map((c) => (
                  <div key={c.uuid} class="settings-row" data-client={c.uuid}>
                    <span>{`📺 ${c.name || c.uuid}`}</span>
                    <button class="btn" onClick={() => unpair(c)}>
                      {fixed('Отвязать')}
                    </button>
                  </div>
                ))
              ) : (
                <div class="text-muted">{fixed('пока нет')}</div>
              )}
              {revealed ? (
                <div class="settings-row" data-testid="sunshine-login">
                  {fixed('Логин веб-панели: ')}
                  <code>{revealed.user}</code>
                  {' / '}
                  <code>{revealed.pass}</code>
                </div>
              ) : (
                <button class="btn" data-testid="sunshine-reveal" onClick={reveal}>
                  {fixed('Показать логин веб-панели')}
                </button>
              )}
            </div>
          ) : status.hasCreds ? (
            <div class="settings-row">
              <span class="text-red">{fixed('Служба Sunshine остановлена — подключение недоступно.')}</span>
              <button class="btn" disabled={busy} onClick={restart}>
                {fixed('🔁 Запустить')}
              </button>
            </div>
          ) : (
            <div data-testid="sunshine-login-form">
              <p class="settings-help">
                {fixed(
                  'Velmorant не знает логин веб-панели Sunshine (его ставили не отсюда). Введи его — или сбрось на новый.',
                )}
              </p>
              <div class="settings-row">
                <input
                  class="input"
                  placeholder={fixed('логин')}
                  value={user}
                  autoComplete="off"
                  onInput={(e) => setUser(e.currentTarget.value)}
                />
                <input
                  class="input"
                  type="password"
                  placeholder={fixed('пароль')}
                  value={pass}
                  autoComplete="off"
                  onInput={(e) => setPass(e.currentTarget.value)}
                />
                <button class="btn btn-primary" disabled={!user || !pass} onClick={saveLogin}>
                  {fixed('Сохранить')}
                </button>
                <button class="btn" disabled={busy} onClick={resetLogin}>
                  {fixed('Сбросить логин')}
                </button>
              </div>
            </div>
          )}
        </>
      )}
      <div class="text-muted settings-help" data-testid="sunshine-last-line">
        {lastLine(status)}
      </div>
      {job ? <JobDialog job={job} minHeight="8rem" onClose={() => setJob(null)} /> : null}
    </section>
  );
}
