// A dialog frame over the page, placed in the document body. While open,
// Escape closes it (and reaches nothing underneath), Tab stays inside it and
// the body does not scroll; a click on the backdrop closes it, a click inside
// the panel does not. On closing, the focus goes back where it was, the area
// beneath scrolled as it was (dialogFocus.ts). Given a controller bus
// (`pad`), the dialog takes the pad as well (padDialog.ts).

import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ControllerBus } from '../controller/bus';
import { useDialogFocus } from './dialogFocus';
import { usePadDialog } from './padDialog';

export type ModalWidth = 'md' | 'lg' | 'xl' | '2xl' | '4xl' | '6xl';

export interface ModalProps {
  open: boolean;
  title?: ComponentChildren;
  children?: ComponentChildren;
  footer?: ComponentChildren;
  onClose: () => void;
  width?: ModalWidth;
  pad?: ControllerBus;
}

export function Modal({ open, title, children, footer, onClose, width = 'md', pad }: ModalProps) {
  const [holder] = useState(() => ({ onClose }));
  holder.onClose = onClose;
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, { active: open });
  usePadDialog(panel, open ? pad : undefined, () => holder.onClose());
  useLayoutEffect(() => {
    if (!open) return;
    // Taken in the capturing phase so a screen underneath (the game drawer)
    // does not also act on the same Escape, and from the moment the dialog
    // is in the document, so an Escape pressed as it appears is its own.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      holder.onClose();
    };
    window.addEventListener('keydown', onKey, true);
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.body.style.overflow = previous;
    };
  }, [open]);
  if (!open) return null;
  return createPortal(
    <div class="vt-modal-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panel} class={`vt-modal-panel vt-modal-${width}`} role="dialog">
        {title ? <div class="vt-modal-title">{title}</div> : null}
        <div class="vt-modal-body">{children}</div>
        {footer ? <div class="vt-modal-footer">{footer}</div> : null}
      </div>
    </div>,
    document.body,
  );
}
