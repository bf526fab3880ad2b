// The frame of the console's pickers: the whole window dark (95 %), a centred
// column with a large title. On the desktop face (the settings page opens the
// audio and Bluetooth pickers itself) the same picker stands in a dialog
// panel over the page instead: `PickerForm` says which.

import type { ComponentChildren } from 'preact';
import { createContext } from 'preact';
import { createPortal } from 'preact/compat';
import { useContext, useRef } from 'preact/hooks';
import { useDialogFocus } from '../dialogs/dialogFocus';
import { layerLevels } from './layers';

export type PickerFormName = 'console' | 'dialog';
export const PickerForm = createContext<PickerFormName>('console');

export function PickerFrame(props: {
  testId: string;
  title: ComponentChildren;
  dim?: 'picker' | 'volume';
  onBackdrop?: () => void;
  children: ComponentChildren;
}) {
  const form = useContext(PickerForm);
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, { active: form === 'dialog' });
  if (form === 'dialog')
    return createPortal(
      <div
        class="vt-modal-backdrop picker-dialog"
        data-testid={props.testId}
        onClick={(e) => e.target === e.currentTarget && props.onBackdrop?.()}
      >
        <div ref={panel} class="vt-modal-panel vt-modal-2xl" role="dialog">
          <div class="vt-modal-title">{props.title}</div>
          <div class="vt-modal-body picker-dialog-body">{props.children}</div>
        </div>
      </div>,
      document.body,
    );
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
