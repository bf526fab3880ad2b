// The frame of the console's pickers: the whole window dark (95 %), a centred
// column with a large title.

import type { ComponentChildren } from 'preact';
import { layerLevels } from './layers';

export function PickerFrame(props: {
  testId: string;
  title: ComponentChildren;
  dim?: 'picker' | 'volume';
  onBackdrop?: () => void;
  children: ComponentChildren;
}) {
  return (
    <div
      class={`console-layer console-picker dim-${props.dim ?? 'picker'}`}
      data-testid={props.testId}
      style={{ zIndex: layerLevels.picker }}
      onClick={(e) => e.target === e.currentTarget && props.onBackdrop?.()}
    >
      <div class="console-picker-column">
        <div class="console-picker-title">{props.title}</div>
        {props.children}
      </div>
    </div>
  );
}
