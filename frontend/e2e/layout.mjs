// The layout check of the end-to-end run: what a person would see as broken
// on the page as it is laid out now. `layoutFaults(page, selector)` looks at
// every shown element under `selector` and answers a list of faults (empty
// when the layout holds):
// - "text overflows": an element's text is wider or taller than its box and
//   is neither cut with an ellipsis nor in a box of its own that scrolls;
// - "past the right edge": a text, button, field or picture reaches beyond
//   the window's right edge (outside a box of class "scroll-x", made to
//   scroll sideways);
// - "word broken across lines": a word split inside itself by the wrapping;
// - "cut off": a text, button, field or picture sticks out of a box around it
//   that hides what overflows;
// - "overlap": two sibling boxes side by side in one row cover each other.
// A box that fills its parent as a layer (a cover picture under a tile's
// text) and fixed boxes (toasts, banners) are not compared with others.

export function layoutFaults(page, selector) {
  return page.evaluate((rootSelector) => {
    const root = document.querySelector(rootSelector);
    if (!root) return [`nothing matches ${rootSelector}`];
    const faults = [];
    const slack = 1; // rounding of fractional layouts

    const describe = (el) => {
      const cls =
        typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
      const data = [...el.attributes]
        .filter((a) => a.name.startsWith('data-') && a.name !== 'data-vt-focused')
        .map((a) => `[${a.name}="${a.value}"]`)
        .join('');
      const text = (el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 40);
      return `${el.tagName.toLowerCase()}${cls}${data}${text ? ` "${text}"` : ''}`;
    };
    const shown = (el) => {
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const scrollsOwn = (style, axis) => ['auto', 'scroll'].includes(axis === 'x' ? style.overflowX : style.overflowY);
    // Inside a box made to scroll sideways (class "scroll-x"), where a wide
    // table is meant to go on past the window.
    const inSideScroller = (el) => Boolean(el.closest('.scroll-x'));
    // The nearest box around `el` that cuts what sticks out of it (one that
    // scrolls shows it by scrolling instead).
    const clipper = (el) => {
      for (let at = el.parentElement; at && at !== root.parentElement; at = at.parentElement) {
        const style = getComputedStyle(at);
        if (scrollsOwn(style, 'x') || scrollsOwn(style, 'y')) return null;
        if (['hidden', 'clip'].includes(style.overflowX) || ['hidden', 'clip'].includes(style.overflowY)) return at;
      }
      return null;
    };
    // The first word of `el`'s own text that the layout split over two lines
    // (a break inside it); words joined by a hyphen count apart.
    const brokenWord = (el) => {
      for (const node of el.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE) continue;
        for (const m of node.textContent.matchAll(/[^\s\-‐–—/\\]+/g)) {
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
          if (lines.size > 1) return m[0];
        }
      }
      return null;
    };
    const hasOwnText = (el) =>
      [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
    // Boxes that a visitor sees above or below the rest on purpose.
    const layered = (el) => {
      const style = getComputedStyle(el);
      if (style.position === 'fixed' || style.position === 'sticky') return true;
      if (style.position !== 'absolute' || !el.parentElement) return false;
      // Inset 0: as large as the parent's box inside its border.
      const r = el.getBoundingClientRect();
      return r.width >= el.parentElement.clientWidth - slack && r.height >= el.parentElement.clientHeight - slack;
    };

    const walk = [];
    const visit = (el) => {
      if (el instanceof SVGElement || ['SCRIPT', 'STYLE', 'OPTION', 'BR'].includes(el.tagName) || el.hidden) return;
      if (!shown(el)) return;
      walk.push(el);
      for (const kid of el.children) visit(kid);
    };
    visit(root);
    const all = new Set(walk);

    for (const el of walk) {
      const style = getComputedStyle(el);
      const content = hasOwnText(el) || ['BUTTON', 'INPUT', 'SELECT', 'IMG'].includes(el.tagName);
      if (hasOwnText(el) && style.display !== 'inline' && !['INPUT', 'SELECT', 'TEXTAREA'].includes(el.tagName)) {
        const cut = style.textOverflow === 'ellipsis' || (style.webkitLineClamp && style.webkitLineClamp !== 'none');
        const wide = el.scrollWidth > el.clientWidth + slack && !cut && !scrollsOwn(style, 'x');
        const tall =
          el.scrollHeight > el.clientHeight + slack && !cut && !scrollsOwn(style, 'y') && style.overflowY !== 'visible';
        if (wide || tall)
          faults.push(
            `text overflows ${describe(el)} (${el.scrollWidth}×${el.scrollHeight} in ${el.clientWidth}×${el.clientHeight})`,
          );
      }
      if (hasOwnText(el)) {
        const broken = brokenWord(el);
        if (broken) faults.push(`word broken across lines "${broken}" in ${describe(el)}`);
      }
      if (!content) continue;
      const r = el.getBoundingClientRect();
      if (!inSideScroller(el) && r.right > window.innerWidth + slack) {
        faults.push(`past the right edge ${describe(el)} (right ${Math.round(r.right)} of ${window.innerWidth})`);
      }
      const clip = clipper(el);
      // A line cut with an ellipsis on purpose (start-truncated paths).
      if (clip && getComputedStyle(clip).textOverflow !== 'ellipsis') {
        const c = clip.getBoundingClientRect();
        if (
          r.left < c.left - slack ||
          r.right > c.right + slack ||
          r.top < c.top - slack ||
          r.bottom > c.bottom + slack
        ) {
          faults.push(`cut off ${describe(el)} by ${describe(clip)}`);
        }
      }
    }

    for (const parent of walk) {
      const kids = [...parent.children].filter((k) => all.has(k) && !layered(k));
      const rects = kids.map((k) => k.getBoundingClientRect());
      for (let i = 0; i < kids.length; i++) {
        for (let j = i + 1; j < kids.length; j++) {
          const [a, b] = [rects[i], rects[j]];
          const across = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const down = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          // Side by side: they share at least half the height of the lower one
          // (a block above another that only reaches into its top margin is
          // not in its row).
          if (across > slack && down > slack && down >= Math.min(a.height, b.height) / 2) {
            faults.push(
              `overlap ${describe(kids[i])} and ${describe(kids[j])} (${Math.round(across)}×${Math.round(down)} px)`,
            );
          }
        }
      }
    }
    return faults;
  }, selector);
}

// The pairs of texts under `selector` that a person sees drawn over each
// other: two text nodes whose lines share more than a pixel each way, each
// line taken as far as the boxes around it that hide what overflows let it
// show. Answers "«one» over «other»" for each pair (empty when none).
export function coveredTexts(page, selector) {
  return page.evaluate((rootSelector) => {
    const found = [];
    for (const root of document.querySelectorAll(rootSelector)) {
      const lines = [];
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent.trim();
        const el = node.parentElement;
        if (!text || !el || el.closest('[hidden]')) continue;
        const style = getComputedStyle(el);
        if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
        // The part of the window that the boxes around the text let show.
        let view = { left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity };
        for (let at = el; at; at = at.parentElement) {
          const s = getComputedStyle(at);
          if (s.display === 'none') {
            view = null;
            break;
          }
          if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
          const r = at.getBoundingClientRect();
          view = {
            left: Math.max(view.left, r.left),
            top: Math.max(view.top, r.top),
            right: Math.min(view.right, r.right),
            bottom: Math.min(view.bottom, r.bottom),
          };
        }
        if (!view) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) {
          const shown = {
            left: Math.max(r.left, view.left),
            top: Math.max(r.top, view.top),
            right: Math.min(r.right, view.right),
            bottom: Math.min(r.bottom, view.bottom),
          };
          if (shown.right - shown.left > 1 && shown.bottom - shown.top > 1) lines.push({ node, text, ...shown });
        }
      }
      for (let i = 0; i < lines.length; i++) {
        for (let j = i + 1; j < lines.length; j++) {
          const [a, b] = [lines[i], lines[j]];
          if (a.node === b.node) continue;
          const across = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const down = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (across > 1 && down > 1) found.push(`«${a.text.slice(0, 30)}» over «${b.text.slice(0, 30)}»`);
        }
      }
    }
    return [...new Set(found)];
  }, selector);
}
