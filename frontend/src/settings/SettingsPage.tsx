// The settings page: one column of cards over a local copy of the program's
// settings record, read once on mount and updated by the page itself after
// each setter that succeeds (a refused setter leaves the shown value). The
// tile and sound preferences are the page's own, kept in browser storage.
// On the desktop face it is the "settings" page; the console face shows it in
// its settings overlay, which passes the three picker requests.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { Modal } from '../dialogs/Modal';
import { confirmDialog } from '../dialogs/ConfirmDialog';
import { fixed, setLanguage, useT } from '../i18n/language';
import { errorText } from '../lib/errors';
import { formatSize } from '../lib/format';
import { removeText, StorageKeys } from '../lib/storage';
import { useStore } from '../lib/store';
import { setTilePref, tilePrefLabels, tilePrefsStore } from '../library/library';
import type { Config, RelocateProgress, ShellModeStatus } from '../records';
import { soundEngine } from '../sound';
import { GamepadsSection } from '../pads/GamepadsSection';
import { useStores } from '../stores/page';
import { StreamingSection } from '../streaming/StreamingSection';
import {
  insideBackupRoot,
  moveDoneToast,
  moveProgressView,
  otherMac,
  quietMinutesFromText,
  quietMinutesShown,
  reconcileToast,
  retentionFromText,
  searchOutcome,
  textAfterSave,
  type TVDevice,
  type TVStatus,
} from './model';

export interface SettingsPageProps {
  onOpenMonitorPicker?: () => void;
  onOpenAudioPicker?: () => void;
  onOpenBluetoothPicker?: () => void;
}

// How long the wake-now poll waits between status checks, and how often.
export const wakePollMs = 3000;
export const wakePollRounds = 20;

// The address of the cover-art service's API-key preferences.
export const steamGridKeyPage = 'https://www.steamgriddb.com/profile/preferences/api';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function Card({
  caption,
  children,
  danger,
  id,
}: {
  caption: string;
  children: ComponentChildren;
  danger?: boolean;
  id: string;
}) {
  return (
    <section class={`card settings-card${danger ? ' settings-card-danger' : ''}`} data-card={id}>
      <div class="settings-caption">{caption}</div>
      {children}
    </section>
  );
}

// A checkbox that shows `checked` until the answer to a change comes back:
// the page's state decides what it shows, not the click.
function Check(props: {
  checked: boolean;
  label: string;
  testid?: string;
  pref?: string;
  onToggle: (on: boolean) => void;
}) {
  return (
    <label class="settings-row">
      <input
        type="checkbox"
        class="vt-check"
        checked={props.checked}
        data-testid={props.testid}
        data-pref={props.pref}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          e.currentTarget.checked = props.checked;
          props.onToggle(on);
        }}
      />
      <span>{props.label}</span>
    </label>
  );
}

// A number field whose value is taken on its change event (leaving the field
// or Enter), never on each keystroke: a passing text such as "3" on the way to
// "30" must not reach the program. After the commit the field shows `value`
// again, the new one or, after a refusal, the old one.
function CommitNumber(props: {
  value: number;
  min: number;
  max: number;
  commit: (text: string) => Promise<void>;
  testid: string;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const holder = useRef(props);
  holder.current = props;
  useEffect(() => {
    const el = ref.current!;
    const onChange = async () => {
      await holder.current.commit(el.value);
      el.value = String(holder.current.value);
    };
    el.addEventListener('change', onChange);
    return () => el.removeEventListener('change', onChange);
  }, []);
  useEffect(() => {
    if (ref.current && document.activeElement !== ref.current) ref.current.value = String(props.value);
  }, [props.value]);
  return (
    <input
      ref={ref}
      type="number"
      class="input settings-number"
      min={props.min}
      max={props.max}
      step={1}
      defaultValue={String(props.value)}
      data-testid={props.testid}
    />
  );
}

interface MoveDialog {
  path: string;
  files: number;
  bytes: number;
}

export function SettingsPage({ onOpenMonitorPicker, onOpenAudioPicker, onOpenBluetoothPicker }: SettingsPageProps) {
  const stores = useStores();
  const { app, on } = stores;
  const t = useT();
  const scan = useStore(stores.scan);
  const tilePrefs = useStore(tilePrefsStore);
  const toast = (level: 'info' | 'success' | 'error', message: string) => raiseToast(stores, level, message);

  const [cfg, setCfg] = useState<Config | null>(null);
  const [keyText, setKeyText] = useState('');
  const [macText, setMacText] = useState('');
  const [ipText, setIpText] = useState('');
  const [tv, setTv] = useState<TVStatus | null>(null);
  const [found, setFound] = useState<TVDevice[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [shell, setShell] = useState<ShellModeStatus | null>(null);
  const [shellBusy, setShellBusy] = useState(false);
  const [reconciling, setReconciling] = useState(false);
  const [autologonBusy, setAutologonBusy] = useState(false);
  const [move, setMove] = useState<MoveDialog | null>(null);
  const [moving, setMoving] = useState(false);
  const [progress, setProgress] = useState<RelocateProgress | null>(null);
  const [soundOn, setSoundOn] = useState(() => soundEngine.getPreference());
  const [audioOpen, setAudioOpen] = useState(false);
  const [bluetoothOpen, setBluetoothOpen] = useState(false);
  // The latest field texts for callbacks that finish later (the TV save).
  const texts = useRef({ mac: '', ip: '' });
  texts.current = { mac: macText, ip: ipText };
  const alive = useRef(true);

  const readShell = () =>
    app.GetShellModeStatus().then(
      (s) => alive.current && setShell(s ?? null),
      (err) => console.error('GetShellModeStatus:', errorText(err)),
    );

  const checkTv = async () => {
    try {
      const status = await app.CheckTV();
      if (alive.current) setTv(status ?? null);
      return status;
    } catch {
      return null;
    }
  };

  useEffect(() => {
    alive.current = true;
    app.GetConfig().then(
      (c) => {
        if (!alive.current) return;
        const copy = c ?? {};
        setCfg(copy);
        setKeyText(str(copy.steamGridDbKey));
        setMacText(str(copy.tvWakeMac));
        setIpText(str(copy.tvWakeIp));
        if (copy.tvWakeIp) void checkTv();
        if (copy.language) setLanguage(copy.language);
      },
      (err) => console.error('GetConfig:', errorText(err)),
    );
    void readShell();
    const offProgress = on('backuproot:progress', (p) => alive.current && setProgress(p));
    const offSound = soundEngine.onPreference((v) => alive.current && setSoundOn(v));
    return () => {
      alive.current = false;
      offProgress();
      offSound();
    };
  }, [app, on]);

  if (!cfg)
    return (
      <div class="settings-page" data-slot="page-settings" data-testid="settings-loading">
        Loading…
      </div>
    );

  // A setter that shows no message: on success the copy takes the fields.
  const setQuietly = async (call: () => Promise<unknown>, fields: Partial<Config>) => {
    try {
      await call();
      setCfg((c) => ({ ...c, ...fields }));
    } catch (err) {
      console.error('settings:', errorText(err));
    }
  };

  const pickFolder = async (title: string): Promise<string> => {
    try {
      return str(await app.PickFolder(title));
    } catch (err) {
      toast('error', errorText(err));
      return '';
    }
  };

  // Card 2: choosing the backup folder.
  const chooseBackupRoot = async () => {
    const path = await pickFolder('Pick a folder for backups');
    const current = str(cfg.backupRoot);
    if (!path || path === current) return;
    let usage;
    try {
      usage = await app.GetBackupRootUsage(current);
    } catch (err) {
      toast('error', errorText(err));
      return;
    }
    if (!(usage?.files > 0)) {
      await setQuietly(() => app.SetBackupRoot(path), { backupRoot: path });
      return;
    }
    setProgress(null);
    setMove({ path, files: usage.files, bytes: usage.bytes });
  };

  const switchOnly = async () => {
    if (!move) return;
    try {
      await app.SetBackupRoot(move.path);
      setCfg((c) => ({ ...c, backupRoot: move.path }));
      setMove(null);
    } catch (err) {
      console.error('SetBackupRoot:', errorText(err));
    }
  };

  const runMove = async (deleteOld: boolean) => {
    if (!move) return;
    setMoving(true);
    try {
      const r = await app.MoveBackupRoot(move.path, deleteOld);
      setCfg((c) => ({ ...c, backupRoot: r.newRoot }));
      const [level, message] = moveDoneToast(r, t);
      toast(level, message);
      setMove(null);
    } catch (err) {
      toast('error', `${t('settings.moveFailed')} ${errorText(err)}`);
    } finally {
      setMoving(false);
    }
  };

  const reconcile = async () => {
    setReconciling(true);
    try {
      toast('success', reconcileToast(await app.ReconcileBackups()));
    } catch (err) {
      toast('error', `Reconcile failed: ${errorText(err)}`);
    } finally {
      setReconciling(false);
    }
  };

  // Card 3: the archive folder, never the backup folder or inside it.
  const chooseArchiveRoot = async () => {
    const path = await pickFolder(fixed('Папка для архивов игр'));
    if (!path) return;
    if (insideBackupRoot(path, str(cfg.backupRoot))) {
      toast('error', fixed('Выберите папку вне папки бэкапов сейвов.'));
      return;
    }
    await setQuietly(() => app.SetArchiveRoot(path), { archiveRoot: path });
  };

  // Card 8: saving the TV setting; false when the program refused it.
  const saveTv = async (onController: boolean, mac: string, ip: string): Promise<boolean> => {
    try {
      await app.SetTVWake(onController, mac, ip);
    } catch (err) {
      toast('error', errorText(err));
      return false;
    }
    let fresh: Config = {};
    try {
      fresh = (await app.GetConfig()) ?? {};
    } catch (err) {
      console.error('GetConfig:', errorText(err));
    }
    if (!alive.current) return true;
    setCfg(fresh);
    setMacText(textAfterSave(texts.current.mac, mac, fresh.tvWakeMac));
    setIpText(textAfterSave(texts.current.ip, ip, fresh.tvWakeIp));
    if (fresh.tvWakeIp) await checkTv();
    else setTv(null);
    return true;
  };
  const onController = cfg.tvWakeOnController === true;

  const chooseTv = async (d: TVDevice) => {
    setFound(null);
    const ip = str(d.ip);
    const mac = str(d.mac);
    setIpText(ip);
    setMacText(mac);
    texts.current = { mac, ip };
    if (await saveTv(onController, mac, ip)) toast('success', fixed`Телевизор: ${str(d.name)} (${ip})`);
  };

  const findTvs = async () => {
    setSearching(true);
    setFound(null);
    try {
      const outcome = searchOutcome(await app.FindTVs());
      if ('choose' in outcome) await chooseTv(outcome.choose);
      else setFound(outcome.list);
    } catch (err) {
      toast('error', fixed('Поиск телевизора: ') + errorText(err));
    } finally {
      setSearching(false);
    }
  };

  const wakeNow = async () => {
    if (!macText.trim()) {
      toast('error', fixed('MAC не задан — включи телевизор и нажми «Найти» (или впиши MAC вручную)'));
      return;
    }
    if (!(await saveTv(onController, macText, ipText))) return;
    try {
      await app.TestTVWake();
      toast('success', fixed('Пакет WoL отправлен — телевизор должен включиться'));
      if (!ipText.trim()) return;
      for (let round = 0; round < wakePollRounds && alive.current; round++) {
        await new Promise((r) => setTimeout(r, wakePollMs));
        if (!alive.current) return;
        const status = await app.CheckTV();
        setTv(status ?? null);
        if (status?.online) return;
      }
    } catch (err) {
      toast('error', errorText(err));
    }
  };

  const onTvField = (which: 'ip' | 'mac') => {
    const text = which === 'ip' ? ipText : macText;
    const stored = str(which === 'ip' ? cfg.tvWakeIp : cfg.tvWakeMac);
    if (text.trim() !== stored) void saveTv(onController, macText, ipText);
  };

  // Card 10.
  const checkUpdate = async () => {
    try {
      const info = await app.CheckForUpdate();
      if (info?.available === true)
        toast('success', fixed`Доступна ${str(info.latestVersion)}. Баннер появится сверху.`);
      else toast('info', fixed`Это последняя версия (${str(info?.currentVersion) || '?'}).`);
    } catch (err) {
      toast('error', fixed('Проверка обновления: ') + errorText(err));
    }
  };

  // Card 12: an outside tool; a refusal is the program's own text.
  const openTool = async (call: () => Promise<unknown>, select = true) => {
    if (select) soundEngine.play('select');
    try {
      await call();
    } catch (err) {
      toast('error', fixed('Не открылось: ') + errorText(err));
    }
  };

  const autologonNetplwiz = async () => {
    try {
      await app.OpenAutoLoginConfigurator();
      toast('info', fixed('Открыли netplwiz — снимай галочку и подтверждай.'));
    } catch (err) {
      toast('error', fixed('Не удалось открыть: ') + errorText(err));
    }
  };
  const autologonTool = async () => {
    setAutologonBusy(true);
    try {
      await app.OpenSysinternalsAutologon();
      toast('info', fixed('Открыли Autologon — введи пароль и нажми Enable.'));
    } catch (err) {
      toast('error', fixed('Не удалось открыть Autologon: ') + errorText(err));
    } finally {
      setAutologonBusy(false);
    }
  };

  // Card 16.
  const enableShell = async () => {
    const yes = await confirmDialog(
      {
        title: fixed('Включить режим оболочки?'),
        variant: 'danger',
        confirmLabel: fixed('Включить'),
        body: (
          <ul class="settings-list">
            <li>
              {fixed(
                'После следующего входа в Windows загрузится ТОЛЬКО Velmorant — без панели задач, меню Пуск, иконок рабочего стола и системного трея.',
              )}
            </li>
            <li>{fixed('Системный трей перестанет работать (он живёт на Explorer).')}</li>
            <li>
              {fixed('Если Velmorant упадёт несколько раз подряд, watchdog сам отключит режим и вернёт Explorer.')}
            </li>
            <li>
              {fixed('Аварийный выход: ')}
              <kbd>Ctrl+Alt+Shift+F12</kbd>
              {fixed(' в любой момент.')}
            </li>
            <li>{fixed('Также можно выйти из режима кнопкой в Настройках без перезагрузки.')}</li>
            <li class="text-muted">
              {fixed('При первом включении watchdog (~2 МБ) скачается с GitHub Releases в ')}
              <code>%LOCALAPPDATA%\Velmorant\bin\</code>.
            </li>
          </ul>
        ),
      },
      { bus: stores.controller },
    );
    if (!yes) return;
    setShellBusy(true);
    try {
      await app.EnableShellMode();
      toast('success', fixed('Shell mode включён. Перезагрузка применит изменения.'));
      await readShell();
    } catch (err) {
      toast('error', fixed('Не удалось включить shell mode: ') + errorText(err));
    } finally {
      if (alive.current) setShellBusy(false);
    }
  };

  const leaveShell = async () => {
    setShellBusy(true);
    try {
      await app.DisableShellMode();
      if (shell?.runningAsShell) {
        toast('success', fixed('Возвращаем Explorer…'));
        // As the power menu's exit: the desktop gets its monitors back and
        // the single-monitor choice is forgotten before the program ends.
        await app.RestoreMonitorConfig().catch((err) => console.error('restore monitors:', errorText(err)));
        removeText(StorageKeys.soleMonitorId);
        await app.QuitApp();
        return;
      }
      toast('success', fixed('Shell mode выключен. Следующий вход вернёт обычный рабочий стол.'));
      await readShell();
    } catch (err) {
      toast('error', fixed('Не удалось выключить shell mode: ') + errorText(err));
    }
    if (alive.current) setShellBusy(false);
  };

  const shown = progress ? moveProgressView(progress) : null;
  const mismatch = otherMac(tv, macText);
  const language = str(cfg.language);

  return (
    <div class="settings-page" data-slot="page-settings" data-testid="settings-page">
      <Card id="library" caption={fixed('Библиотека')}>
        <div class="settings-row">
          <button
            class="btn btn-primary"
            data-testid="settings-scan"
            disabled={scan.scanning}
            onClick={async () => {
              if ((await stores.scan.start()) === 'failed') toast('error', t('toast.scanFailed'));
            }}
          >
            {`↻ ${t(scan.scanning ? 'actions.scanning' : 'actions.scan')}`}
          </button>
          <span class="text-muted">
            {scan.scanning && scan.phase
              ? `⏳ ${scan.phase}`
              : fixed('Найти установленные игры и их сейвы на всех дисках')}
          </span>
        </div>
      </Card>

      <Card id="backupRoot" caption={t('settings.backupRoot')}>
        <div class="settings-row">
          <input class="input grow" readOnly value={str(cfg.backupRoot)} data-testid="backup-root" />
          <button class="btn btn-primary" data-testid="pick-backup-root" onClick={chooseBackupRoot}>
            {t('actions.pickFolder')}
          </button>
        </div>
        <div class="settings-row">
          <button
            class="btn"
            data-testid="reconcile"
            disabled={reconciling}
            title={fixed(
              'Просканировать папку бэкапов на диске и пересинхронизировать БД (импортирует zip-ы у которых нет строк в БД, чистит мёртвые ссылки на удалённые файлы)',
            )}
            onClick={reconcile}
          >
            {reconciling ? '↻ Reconcile…' : '🔄 Reconcile backups'}
          </button>
          <span class="text-muted">
            {fixed('Перечитать диск и пересоздать строки snapshots для всех найденных zip+manifest')}
          </span>
        </div>
      </Card>

      <Card id="archiveRoot" caption={fixed('Папка архива игр (необязательно)')}>
        <div class="settings-row">
          <input
            class="input grow"
            readOnly
            value={str(cfg.archiveRoot)}
            placeholder={fixed('не задана')}
            data-testid="archive-root"
          />
          <button class="btn btn-primary" data-testid="pick-archive-root" onClick={chooseArchiveRoot}>
            {t('actions.pickFolder')}
          </button>
          {cfg.archiveRoot ? (
            <button
              class="btn"
              data-testid="clear-archive-root"
              title={fixed('Не предлагать архивирование')}
              onClick={() => setQuietly(() => app.SetArchiveRoot(''), { archiveRoot: '' })}
            >
              ✕
            </button>
          ) : null}
        </div>
        <div class="text-muted settings-help">
          {fixed(
            'Если задана — при удалении standalone-игры во вкладке «Хранилище» можно не удалять её, а сжать в zip сюда. Лучше выбрать другой диск: архив на том же диске освободит только разницу.',
          )}
        </div>
      </Card>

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

      <Card id="retention" caption={t('settings.retention')}>
        <div class="settings-row">
          <CommitNumber
            testid="retention"
            value={typeof cfg.retentionKeepN === 'number' ? cfg.retentionKeepN : 0}
            min={0}
            max={1000}
            commit={async (text) => {
              const n = retentionFromText(text);
              await setQuietly(() => app.SetRetentionKeepN(n), { retentionKeepN: n });
            }}
          />
          <span>{fixed('снэпшотов на одну папку сейва (0 = без лимита)')}</span>
        </div>
        <div class="text-muted settings-help">
          {fixed('Старые сверх лимита удаляются автоматически после каждого нового бэкапа.')}
        </div>
      </Card>

      <Card id="watcher" caption="Auto-backup (watcher)">
        <Check
          testid="watcher-enabled"
          checked={cfg.watcherEnabled === true}
          label={fixed('Следить за изменениями сейвов и автоматически бэкапить')}
          onToggle={(on) => setQuietly(() => app.WatcherToggle(on), { watcherEnabled: on })}
        />
        <div class="settings-row">
          <span>{fixed('Бэкап через')}</span>
          <CommitNumber
            testid="quiet-minutes"
            value={quietMinutesShown(cfg.watcherDebounceMs)}
            min={1}
            max={1440}
            commit={async (text) => {
              const minutes = quietMinutesFromText(text);
              await setQuietly(() => app.SetWatcherDebounceMinutes(minutes), { watcherDebounceMs: minutes * 60_000 });
            }}
          />
          <span>{fixed('минут тишины после последнего изменения')}</span>
        </div>
        <div class="text-muted settings-help">
          {fixed(
            'При запущенной игре авто-бэкап откладывается (файлы могут быть открыты). Включается также из иконки в трее (правой кнопкой → Auto-backup).',
          )}
        </div>
      </Card>

      <Card id="tv" caption={fixed('Телевизор')}>
        <Check
          testid="tv-on-controller"
          checked={onController}
          label={fixed('Включать телевизор, когда подключается геймпад')}
          onToggle={(on) => saveTv(on, macText, ipText)}
        />
        <div class="settings-row">
          <span class="settings-label">IP</span>
          <input
            class="input mono"
            placeholder={fixed('не задан')}
            value={ipText}
            data-testid="tv-ip"
            onInput={(e) => setIpText(e.currentTarget.value)}
            onBlur={() => onTvField('ip')}
          />
          <button class="btn" data-testid="tv-find" disabled={searching} onClick={findTvs}>
            {searching ? fixed('↻ Ищу…') : fixed('🔍 Найти')}
          </button>
          {tv ? (
            <span class={tv.online ? 'text-green' : 'text-muted'} data-testid="tv-status">
              {tv.online ? fixed('● в сети') : fixed('○ не отвечает (выключен?)')}
            </span>
          ) : null}
        </div>
        {found ? (
          found.length === 0 ? (
            <div class="text-muted" data-testid="tv-none">
              {fixed('Никого не нашёл — телевизор должен быть включён и в той же сети.')}
            </div>
          ) : (
            <div data-testid="tv-results">
              <div class="text-muted">{fixed('Нашёл несколько устройств — нажми на свой телевизор:')}</div>
              {found.map((d) => (
                <button
                  key={`${d.ip}-${d.mac}`}
                  class="btn settings-wide"
                  disabled={!d.mac}
                  onClick={() => chooseTv(d)}
                >
                  {`📺 ${str(d.name)}${d.manufacturer ? ` · ${d.manufacturer}` : ''} — ${str(d.ip)} `}
                  <span class="mono">{d.mac || fixed('MAC не определён')}</span>
                </button>
              ))}
            </div>
          )
        ) : null}
        <div class="settings-row">
          <span class="settings-label">MAC</span>
          <input
            class="input mono"
            placeholder={fixed('не задан')}
            value={macText}
            data-testid="tv-mac"
            onInput={(e) => setMacText(e.currentTarget.value)}
            onBlur={() => onTvField('mac')}
          />
          <button class="btn" data-testid="tv-wake" onClick={wakeNow}>
            {fixed('📺 Включить сейчас')}
          </button>
        </div>
        {mismatch ? (
          <div class="settings-row" data-testid="tv-other-mac">
            <span>{fixed`По IP отвечает другой MAC (${mismatch}).`}</span>
            <button class="btn" onClick={() => saveTv(onController, mismatch, ipText)}>
              {fixed('Подставить')}
            </button>
          </div>
        ) : null}
        <div class="text-muted settings-help">
          {fixed(
            '«Найти» ищет телевизор в сети (он должен быть включён) и сам подставит IP и MAC. Включение идёт по Wake-on-LAN на MAC — на телевизоре должно быть включено «Включение через LAN» (у LG: Общие → Устройства). Срабатывает, когда Velmorant запущен — в том числе после пробуждения ПК из сна.',
          )}
        </div>
      </Card>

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

      <Card id="updates" caption={fixed('Обновления')}>
        <Check
          testid="auto-check-updates"
          checked={cfg.autoCheckUpdates !== false}
          label={fixed('Автоматически проверять обновления при запуске')}
          onToggle={(on) => setQuietly(() => app.SetAutoCheckUpdates(on), { autoCheckUpdates: on })}
        />
        <div class="settings-row">
          <button class="btn" data-testid="check-update" onClick={checkUpdate}>
            {fixed('🔄 Проверить сейчас')}
          </button>
          <span class="text-muted">
            {fixed('Ищет новую версию в каналах релизов, заданных при сборке (GitHub и Gitea)')}
          </span>
        </div>
      </Card>

      <Card id="sound" caption={fixed('Звук')}>
        <div class="text-muted settings-help">
          {fixed('Используется в shell-режиме на каждом движении карусели / запуске игры.')}{' '}
          <em>{fixed('если выключить, выключится и ambient-фон.')}</em>
        </div>
        <Check
          testid="sound-on"
          checked={soundOn}
          label={fixed('Включить звук навигации и ambient-фон')}
          onToggle={(on) => {
            soundEngine.setPreference(on);
            if (on) soundEngine.play('select');
          }}
        />
        {soundOn ? (
          <div class="settings-row">
            <button class="btn" onClick={() => soundEngine.play('move')}>
              ▶ Move
            </button>
            <button class="btn" onClick={() => soundEngine.play('select')}>
              ▶ Select
            </button>
            <button class="btn" onClick={() => soundEngine.play('back')}>
              ▶ Back
            </button>
          </div>
        ) : null}
      </Card>

      <Card id="devices" caption={fixed('Устройства')}>
        <div class="text-muted">
          {fixed(
            'Те же пикеры, что в shell-режиме на 🎛 (Back на геймпаде): монитор, аудио-устройство по умолчанию, Bluetooth.',
          )}
        </div>
        <div class="settings-grid">
          <button
            class="btn"
            data-testid="pick-monitor"
            disabled={!onOpenMonitorPicker}
            title={
              onOpenMonitorPicker
                ? fixed('Откроет тот же выбор монитора, что 🖥 в DevicesMenu / на главном.')
                : fixed(
                    'Только в shell-режиме — обычное окно не растягивается на всю виртуальную область, чтобы не сдвинуть себя на другой экран.',
                  )
            }
            onClick={() => {
              soundEngine.play('select');
              onOpenMonitorPicker?.();
            }}
          >
            {fixed('🖥 Монитор…')}
          </button>
          <button
            class="btn"
            data-testid="pick-audio"
            title={fixed('Пикер двух колонок (вывод/ввод). A — назначить дефолтом.')}
            onClick={() => {
              soundEngine.play('select');
              if (onOpenAudioPicker) onOpenAudioPicker();
              else setAudioOpen(true);
            }}
          >
            {fixed('🎧 Аудио…')}
          </button>
          <button
            class="btn"
            data-testid="pick-bluetooth"
            onClick={() => {
              soundEngine.play('select');
              if (onOpenBluetoothPicker) onOpenBluetoothPicker();
              else setBluetoothOpen(true);
            }}
          >
            {fixed('📶 Bluetooth…')}
          </button>
          <button
            class="btn"
            data-testid="sound-settings"
            title={fixed('На крайний случай — родное окно Windows')}
            onClick={() => openTool(() => app.OpenWindowsSoundSettings(), false)}
          >
            {fixed('⚙ Параметры Windows → Звук')}
          </button>
          <button
            class="btn"
            data-testid="nvidia-app"
            title={fixed('NVIDIA App: обновления драйвера и настройки графики')}
            onClick={() => openTool(() => app.OpenNvidiaApp())}
          >
            {fixed('🟩 NVIDIA App (драйвер, графика)')}
          </button>
          <button
            class="btn"
            data-testid="nvidia-panel"
            title={fixed('Классическая панель: разрешение/частота, G-Sync, параметры 3D')}
            onClick={() => openTool(() => app.OpenNvidiaControlPanel())}
          >
            {fixed('🟩 Панель управления NVIDIA')}
          </button>
        </div>
      </Card>

      <GamepadsSection />
      <StreamingSection />

      <Card id="autologon" caption={fixed('Авто-вход Windows (без пароля)')}>
        <p class="settings-help">
          {fixed(
            'Пароль на учётке останется, но Windows перестанет спрашивать его при входе. Полезно для shell-режима — система сама загрузится в Velmorant без участия клавиатуры. Любой способ ниже пароль',
          )}{' '}
          <b>{fixed('вводишь сам')}</b>
          {fixed(' в окне Windows — мы его не видим и не храним.')}
        </p>
        <p class="settings-help">
          <b>1) netplwiz</b>
          {fixed(' — штатное окно: снимаешь галочку')}{' '}
          <i class="settings-nowrap">«Users must enter a user name and password…»</i>
          {fixed(
            ' → вводишь пароль (Windows сохранит в зашифрованном LSA). На Windows 11 22H2+ галочка скрыта по умолчанию — мы её включим через одну UAC-подсказку.',
          )}
        </p>
        <p class="settings-help">
          <b>2) Sysinternals Autologon</b>
          {fixed(' — официальная утилита Microsoft, надёжнее работает на свежих сборках Windows. Качаем ')}
          <code>AutoLogon.zip</code>
          {fixed(' с download.sysinternals.com (~0.5 МБ, один раз) в ')}
          <code>%LOCALAPPDATA%\Velmorant\bin\</code>
          {fixed(' → запускаем с UAC → вводишь пароль и жмёшь ')}
          <i>Enable</i>
          {fixed('. Пароль так же шифруется как LSA-секрет.')}
        </p>
        <div class="settings-row">
          <button class="btn" data-testid="autologon-netplwiz" onClick={autologonNetplwiz}>
            {fixed('🔓 Настроить через netplwiz')}
          </button>
          <button
            class="btn"
            data-testid="autologon-tool"
            disabled={autologonBusy}
            title={fixed('Скачает (один раз) и откроет Microsoft Sysinternals Autologon с правами администратора.')}
            onClick={autologonTool}
          >
            {autologonBusy ? fixed('↻ Качаю Autologon…') : fixed('🔑 Настроить через Autologon')}
          </button>
        </div>
      </Card>

      <Card id="shell" danger caption={fixed('⚠ Режим оболочки (shell replacement)')}>
        <p class="settings-help">
          {fixed('Заменяет Explorer на Velmorant при входе в Windows.')}{' '}
          {fixed('Watchdog (~2 МБ) скачается с GitHub Releases в')} <code>%LOCALAPPDATA%\Velmorant\bin\</code>{' '}
          {fixed('и сам перезапустит прилу при падении. Аварийный выход —')} <kbd>Ctrl+Alt+Shift+F12</kbd>.
        </p>
        <div class="settings-row">
          {shell?.registered ? (
            <button class="btn btn-primary" data-testid="shell-leave" disabled={shellBusy} onClick={leaveShell}>
              {shellBusy ? '…' : fixed('🛑 Выйти из shell-режима')}
            </button>
          ) : (
            <button class="btn" data-testid="shell-enable" disabled={shellBusy} onClick={enableShell}>
              {shellBusy ? fixed('↻ Включаем…') : fixed('🖥 Включить shell-режим')}
            </button>
          )}
          <span data-testid="shell-status">
            {shell?.runningAsShell ? <span class="text-amber">{fixed("Сейчас под watchdog'ом. ")}</span> : null}
            {shell?.registered
              ? fixed('Зарегистрирован: следующий вход в Windows запустит Velmorant вместо Explorer.')
              : fixed('Не зарегистрирован: обычный рабочий стол.')}
            {shell && shell.watchdogPresent === false ? fixed(' Watchdog ещё не скачан.') : ''}
          </span>
        </div>
      </Card>

      <Modal
        open={move !== null}
        width="lg"
        title={t('settings.moveTitle')}
        onClose={() => !moving && setMove(null)}
        footer={
          <div class="settings-row" data-testid="move-footer">
            <button class="btn" disabled={moving} onClick={() => setMove(null)}>
              {t('settings.moveCancel')}
            </button>
            <button class="btn" disabled={moving} data-move="switch" onClick={switchOnly}>
              {t('settings.moveSwitchOnly')}
            </button>
            <button class="btn" disabled={moving} data-move="copy" onClick={() => runMove(false)}>
              {t('settings.moveCopy')}
            </button>
            <button class="btn btn-primary" disabled={moving} data-move="move" onClick={() => runMove(true)}>
              {t('settings.moveMove')}
            </button>
          </div>
        }
      >
        {move ? (
          <div data-testid="move-dialog">
            <div class="mono">
              {str(cfg.backupRoot)}
              {' → '}
              <span class="text-white">{move.path}</span>
            </div>
            <p>{t('settings.moveBody').replace('{n}', String(move.files)).replace('{size}', formatSize(move.bytes))}</p>
            <ul class="settings-list">
              <li>{t('settings.moveHintMove')}</li>
              <li>{t('settings.moveHintCopy')}</li>
              <li>{t('settings.moveHintSwitch')}</li>
            </ul>
            {moving ? (
              <div data-testid="move-progress">
                <div class="settings-bar">
                  <div class="settings-bar-fill" style={{ width: `${shown?.percent ?? 0}%` }} />
                </div>
                <div class="text-muted">{shown ? shown.line : t('settings.moveChecking')}</div>
              </div>
            ) : null}
          </div>
        ) : null}
      </Modal>

      {audioOpen ? <div data-slot="audio-picker" /> : null}
      {bluetoothOpen ? <div data-slot="bluetooth-picker" /> : null}
    </div>
  );
}
