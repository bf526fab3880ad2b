// The frame of the drawer's own dialogs (manifest picker, deep scan): a dimmed
// overlay that closes on a click outside the card or on Escape (taken before
// the drawer sees it), a header with the title and "✕", the body and a footer.
// Tab stays inside the card; on closing, the focus goes back to the drawer's
// button that opened it.

import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useDialogFocus } from '../dialogs/dialogFocus';

export interface OverlayProps {
  testId: string;
  cardClass: string;
  title: string;
  onClose: () => void;
  footer: ComponentChildren;
  children: ComponentChildren;
}

export function Overlay({ testId, cardClass, title, onClose, footer, children }: OverlayProps) {
  const [holder] = useState(() => ({ onClose }));
  holder.onClose = onClose;
  const card = useRef<HTMLDivElement>(null);
  useDialogFocus(card);
  // From the moment the card is in the document: an Escape pressed as it
  // appears closes it, not the drawer.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      holder.onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  return (
    <div class="vt-overlay" data-testid={testId} onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={card} class={`card vt-overlay-card ${cardClass}`} role="dialog">
        <div class="vt-overlay-head">
          <span>{title}</span>
          <button class="btn btn-ghost" onClick={onClose}>
            ✕
          </button>
        </div>
        {children}
        <div class="vt-overlay-foot">{footer}</div>
      </div>
    </div>
  );
}
