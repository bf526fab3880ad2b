// The pieces every settings card is made of: the card frame with its caption,
// a checkbox that shows the page's state, a number field committed on its
// change event, and what a card receives from the page.

import type { ComponentChildren } from 'preact';
import type { MutableRef } from 'preact/hooks';
import { useEffect, useRef } from 'preact/hooks';
import type { Config } from '../records';

export const str = (v: unknown): string => (typeof v === 'string' ? v : '');

export interface SettingsPickers {
  onOpenMonitorPicker?: () => void;
  onOpenAudioPicker?: () => void;
  onOpenBluetoothPicker?: () => void;
}

// What the page hands to each card: the shared copy of the settings record
// and the few helpers several cards use.
export interface CardProps {
  cfg: Config;
  setCfg: (update: (c: Config) => Config) => void;
  // A setter that shows no message: on success the copy takes the fields.
  setQuietly: (call: () => Promise<unknown>, fields: Partial<Config>) => Promise<void>;
  toast: (level: 'info' | 'success' | 'error', message: string) => void;
  // The folder dialog's answer, '' after a cancel or a refusal (shown as a toast).
  pickFolder: (title: string) => Promise<string>;
  // False once the page has gone away.
  alive: MutableRef<boolean>;
  pickers: SettingsPickers;
}

export function Card({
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
export function Check(props: {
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
export function CommitNumber(props: {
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
