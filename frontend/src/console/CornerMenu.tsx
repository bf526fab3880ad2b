// The row of eight round buttons at the top right of the console face.

import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';

export interface CornerButton {
  key: string;
  sign: ComponentChildren;
  // Also the button's accessible name: the sign alone says nothing to a
  // screen reader.
  tooltip: string;
  dot?: 'green' | 'amber';
}

export const CornerMenu = memo(function CornerMenu(props: {
  buttons: CornerButton[];
  focus: number;
  onFocus: (index: number) => void;
  onActivate: (index: number) => void;
}) {
  return (
    <div class="console-corner" data-testid="corner-menu">
      {props.buttons.map((b, i) => (
        <button
          key={b.key}
          class={`console-corner-button${i === props.focus ? ' focused' : ''}`}
          data-corner={b.key}
          data-focused={i === props.focus ? 'true' : undefined}
          title={b.tooltip}
          aria-label={b.tooltip}
          tabIndex={-1}
          onMouseEnter={() => props.onFocus(i)}
          onClick={() => props.onActivate(i)}
        >
          {b.sign}
          {b.dot ? <span class={`console-dot ${b.dot}`} data-dot={b.dot} /> : null}
        </button>
      ))}
    </div>
  );
});
