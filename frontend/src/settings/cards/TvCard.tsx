// Card 8: waking the television when a pad connects, its search on the
// network and a wake packet on demand. The MAC and IP fields start from the
// record and are saved when they lose the focus with a changed text.

import { useEffect, useRef, useState } from 'preact/hooks';
import { fixed } from '../../i18n/language';
import { errorText } from '../../lib/errors';
import type { Config } from '../../records';
import { useStores } from '../../stores/page';
import { otherMac, searchOutcome, textAfterSave, type TVDevice, type TVStatus } from '../model';
import { Card, Check, str, type CardProps } from '../parts';

// How long the wake-now poll waits between status checks, and how often.
export const wakePollMs = 3000;
export const wakePollRounds = 20;

export function TvCard({ cfg, setCfg, toast, alive }: CardProps) {
  const { app } = useStores();
  const [macText, setMacText] = useState(() => str(cfg.tvWakeMac));
  const [ipText, setIpText] = useState(() => str(cfg.tvWakeIp));
  const [tv, setTv] = useState<TVStatus | null>(null);
  const [found, setFound] = useState<TVDevice[] | null>(null);
  const [searching, setSearching] = useState(false);
  // The latest field texts for callbacks that finish later (the save).
  const texts = useRef({ mac: '', ip: '' });
  texts.current = { mac: macText, ip: ipText };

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
    if (cfg.tvWakeIp) void checkTv();
  }, []);

  // Saving the TV setting; false when the program refused it.
  const saveTv = async (onController: boolean, mac: string, ip: string): Promise<boolean> => {
    try {
      await app.SetTVWake(onController, mac, ip);
    } catch (err) {
      toast('error', errorText(err));
      return false;
    }
    let fresh: Config;
    try {
      fresh = (await app.GetConfig()) ?? {};
    } catch (err) {
      // The save went through: the shown settings stay, with what was saved.
      console.error('GetConfig:', errorText(err));
      if (!alive.current) return true;
      setCfg((c) => ({ ...c, tvWakeOnController: onController, tvWakeMac: mac, tvWakeIp: ip }));
      if (ip) await checkTv();
      return true;
    }
    if (!alive.current) return true;
    setCfg(() => fresh);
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

  const mismatch = otherMac(tv, macText);
  return (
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
              <button key={`${d.ip}-${d.mac}`} class="btn settings-wide" disabled={!d.mac} onClick={() => chooseTv(d)}>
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
  );
}
