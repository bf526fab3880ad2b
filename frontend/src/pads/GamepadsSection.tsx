// The settings card of game pads: the four XInput slots with the pad in each,
// every pad device with its bus, slot and XInput visibility, the virtual pads
// and the programs that make them, and three repairs: probe which slots
// answer, rebuild one pad, remove the streaming host's virtual pads. The
// repairs are jobs whose lines show in the log dialog.

import { useEffect, useRef, useState } from 'preact/hooks';
import { raiseToast } from '../app/actions';
import { confirmDialog } from '../dialogs/ConfirmDialog';
import { fixed } from '../i18n/language';
import { errorText } from '../lib/errors';
import { JobDialog, type Job } from '../settings/JobDialog';
import { useStores } from '../stores/page';
import {
  busText,
  failedReport,
  hiddenVirtualPad,
  kindText,
  padElevationNote,
  padIds,
  slotLines,
  slotZeroVirtual,
  type GamepadReport,
  type PadDevice,
  type PadOpResult,
} from './model';

function PointList({ points }: { points: string[] }) {
  return (
    <ul class="settings-list">
      {points.map((p, i) => (
        <li key={i}>{p}</li>
      ))}
    </ul>
  );
}

export function GamepadsSection() {
  const stores = useStores();
  const { app, on } = stores;
  const [report, setReport] = useState<GamepadReport | null>(null);
  const [loading, setLoading] = useState(false);
  const [asShell, setAsShell] = useState(false);
  const [probe, setProbe] = useState<boolean[] | null>(null);
  const [probing, setProbing] = useState(false);
  const [job, setJob] = useState<Job | null>(null);
  const lines = useRef<string[]>([]);
  const jobRunning = useRef(false);
  const alive = useRef(true);

  const load = async () => {
    setLoading(true);
    let next: GamepadReport;
    try {
      next = (await app.GetGamepadReport()) ?? failedReport('');
    } catch (err) {
      next = failedReport(errorText(err));
    }
    if (!alive.current) return;
    setReport(next);
    setLoading(false);
  };

  useEffect(() => {
    alive.current = true;
    void load();
    app.GetShellModeStatus().then(
      (s) => alive.current && setAsShell(Boolean(s?.runningAsShell)),
      () => {},
    );
    const off = on('pads:progress', (line) => {
      if (!jobRunning.current) return;
      lines.current = [...lines.current, String(line)];
      setJob((j) => (j ? { ...j, lines: lines.current } : j));
    });
    return () => {
      alive.current = false;
      off();
    };
  }, [app, on]);

  const runJob = async (title: string, call: () => Promise<PadOpResult | null>) => {
    lines.current = [];
    jobRunning.current = true;
    setJob({ title, lines: [], running: true, outcome: null });
    try {
      const r = await call();
      if (r?.note) lines.current = [...lines.current, fixed('ВНИМАНИЕ: ') + r.note];
    } catch (err) {
      lines.current = [...lines.current, fixed('ОШИБКА: ') + errorText(err)];
    }
    jobRunning.current = false;
    setJob((j) => (j ? { ...j, lines: lines.current, running: false } : j));
    await load();
  };

  const probeSlots = async () => {
    setProbing(true);
    setProbe(null);
    try {
      const r = await app.ProbeSlotActivity();
      setProbe(Array.isArray(r) ? r : []);
    } catch (err) {
      raiseToast(stores, 'error', errorText(err));
    } finally {
      setProbing(false);
    }
  };

  const removeVirtual = async () => {
    const yes = await confirmDialog(
      {
        title: fixed('Убрать виртуальные пады Sunshine?'),
        confirmLabel: fixed('Убрать'),
        body: (
          <PointList
            points={[
              fixed(
                'Sunshine перезапустится и отпустит геймпады, которые создал для Moonlight (например, забытый DualShock 4, за который цепляется игра).',
              ),
              fixed(
                'Активный стрим прервётся. Пока играешь локально, не подключай Moonlight — иначе пад появится снова.',
              ),
              padElevationNote(asShell),
            ]}
          />
        ),
      },
      { bus: stores.controller },
    );
    if (yes) await runJob(fixed('Виртуальные пады Sunshine'), () => app.RemoveSunshinePads());
  };

  const rebuild = async (d: PadDevice) => {
    const yes = await confirmDialog(
      {
        title: fixed`Пересобрать «${d.name || padIds(d.vid, d.pid)}»?`,
        confirmLabel: fixed('Пересобрать'),
        variant: 'danger',
        body: (
          <PointList
            points={[
              fixed(
                'Ядро отключит это USB-устройство и сразу найдёт его заново — помогает, когда пад занимает слот, но не отвечает.',
              ),
              fixed(
                'Пад пропадёт на несколько секунд. Если им же управляешь лаунчером — после подтверждения polkit жди, он вернётся сам.',
              ),
              fixed('Драйверы и настройки не удаляются. ') + padElevationNote(asShell),
            ]}
          />
        ),
      },
      { bus: stores.controller },
    );
    if (yes) await runJob(fixed('Пересборка геймпада'), () => app.RebuildPad(d.instanceId));
  };

  // Until the first report arrives the lists say so, instead of showing the
  // four free slots and no devices of a failed report.
  const waiting = report === null;
  const loadingNote = (
    <div class="text-muted" data-testid="pads-loading">
      {fixed('Загружаю…')}
    </div>
  );
  const r = report ?? failedReport('');
  const devices = r.devices ?? [];
  const sources = r.sources ?? [];
  const running = Boolean(job?.running);

  return (
    <section class="card settings-card" data-card="gamepads">
      <div class="settings-row">
        <span class="settings-caption">{fixed('Геймпады')}</span>
        {r.kind ? <span class="chip">{fixed('сейчас управляет: ') + kindText(r.kind)}</span> : null}
        <button class="btn" data-testid="pads-reload" disabled={loading} onClick={load}>
          {loading ? '…' : fixed('Обновить')}
        </button>
      </div>
      <p class="settings-help">
        {fixed(
          'Лаунчер понимает Xbox-пады (XInput) и напрямую DualShock 4, DualSense и Steam Controller — одновременно. Игры чаще всего видят только ',
        )}
        <b>{fixed('слот 0')}</b>
        {' XInput.'}
      </p>
      {r.error ? (
        <p class="text-amber settings-help" data-testid="pads-error">
          {r.error}
        </p>
      ) : null}

      <div class="settings-row">
        <span class="settings-caption">{fixed('XInput-слоты')}</span>
        <button
          class="btn"
          data-testid="pads-probe"
          disabled={probing || waiting || Boolean(r.error)}
          onClick={probeSlots}
        >
          {probing ? fixed('Шевели стиками… (3 с)') : fixed('Проверить отклик')}
        </button>
      </div>
      {waiting ? loadingNote : null}
      {(waiting ? [] : slotLines(r, probe)).map((s) => (
        <div key={s.slot} class="settings-row" data-slot-line={s.slot}>
          <span class={`chip${s.slot === 0 ? ' chip-accent' : ''}`}>{fixed`слот ${s.slot}`}</span>
          {s.connected ? (
            <>
              <span>{s.name}</span>
              {s.ids ? <span class="mono text-muted">{s.ids}</span> : null}
              {s.virtual ? <span class="chip text-amber">{s.virtual}</span> : null}
              {s.answers === null ? null : s.answers ? (
                <span class="text-green">{fixed('отвечает')}</span>
              ) : (
                <span class="text-red">{fixed('нет отклика')}</span>
              )}
            </>
          ) : (
            <span class="text-muted">{fixed('свободен')}</span>
          )}
        </div>
      ))}
      {probe ? (
        <p class="settings-help text-muted">
          {fixed(
            '«Нет отклика» у пада, которым ты шевелил, — зависшая запись: пересобери его ниже. Неподвижный пад тоже покажет «нет отклика».',
          )}
        </p>
      ) : null}

      <div class="settings-caption streaming-sub">{fixed('Устройства')}</div>
      {waiting ? (
        loadingNote
      ) : devices.length === 0 ? (
        <div class="text-muted" data-testid="pads-none">
          {fixed('геймпадов не найдено')}
        </div>
      ) : (
        devices.map((d) => (
          <div key={d.instanceId} class="settings-row" data-device={d.instanceId}>
            <span>{d.name || padIds(d.vid, d.pid)}</span>
            {d.virtualBy ? (
              <span class="chip text-amber">{d.virtualBy}</span>
            ) : (
              <span class="chip text-green">{fixed('физический')}</span>
            )}
            {!d.virtualBy && busText(d.bus) ? <span class="chip">{busText(d.bus)}</span> : null}
            {d.slot >= 0 ? (
              <span
                class="chip"
                title={
                  d.slotHow === 'led'
                    ? fixed('по светодиоду пада')
                    : fixed('единственный пад и единственный занятый слот')
                }
              >
                {fixed`слот ${d.slot}`}
              </span>
            ) : null}
            {d.xinput === false ? (
              <span
                class="chip text-muted"
                title={fixed('Не виден в XInput-слотах; его видят игры с поддержкой PlayStation-падов и Steam')}
              >
                {fixed('не XInput')}
              </span>
            ) : null}
            {d.ig >= 0 ? (
              <span
                class="chip"
                title={fixed('Номер коллекции XInput HID; на практике часто совпадает с номером игрока')}
              >
                {`IG_${String(d.ig).padStart(2, '0')}`}
              </span>
            ) : null}
            {d.rebuild ? (
              <button class="btn" data-rebuild={d.instanceId} disabled={running} onClick={() => rebuild(d)}>
                {fixed('Пересобрать')}
              </button>
            ) : null}
          </div>
        ))
      )}

      {r.vigemPads > 0 ? (
        <div class="settings-row text-amber" data-testid="pads-vigem">
          <span>
            {fixed('Виртуальных падов uinput (Sunshine и др.): ')}
            <b>{r.vigemPads}</b>
          </span>
          <button class="btn" disabled={running} onClick={removeVirtual}>
            {fixed('Убрать виртуальные пады Sunshine')}
          </button>
        </div>
      ) : null}

      {sources.length > 0 ? (
        <>
          <div class="settings-caption streaming-sub">{fixed('Запущены программы с виртуальными геймпадами')}</div>
          <div data-testid="pads-sources">{sources.join(' · ')}</div>
        </>
      ) : null}
      {hiddenVirtualPad(r) ? (
        <p class="text-amber settings-help" data-testid="pads-hidden-virtual">
          {fixed(
            'Есть виртуальный PlayStation-пад (обычно — оставленный Sunshine после стрима). В XInput-слотах его не видно, но игры с поддержкой DualShock и Steam берут именно его вместо твоего пада. Убери его кнопкой выше, если играешь локально.',
          )}
        </p>
      ) : null}
      {slotZeroVirtual(r) ? (
        <p class="text-amber settings-help" data-testid="pads-slot0-virtual">
          {fixed('Слот 0 занят виртуальным геймпадом — игры будут видеть его, а не физический пад.')}
        </p>
      ) : null}
      <p class="text-muted settings-help">
        {fixed(
          'Слоты раздаются в порядке подключения. Номер слота у устройства — по его светодиоду (у падов без XUSB неизвестен).',
        )}
      </p>
      {job ? <JobDialog job={job} minHeight="6rem" onClose={() => setJob(null)} /> : null}
    </section>
  );
}
