// Symbols the console face draws itself: the fonts of a common Linux desktop
// have no glyph for "⏻" (U+23FB) or "ⓘ" (U+24D8), so they are inline SVG in
// the text's colour, one em high. Each is hidden from screen readers; the
// button that carries one names itself.

const common = {
  'width': '1em',
  'height': '1em',
  'viewBox': '0 0 24 24',
  'fill': 'none',
  'stroke': 'currentColor',
  'stroke-width': 2.2,
  'stroke-linecap': 'round',
  'aria-hidden': 'true',
  'class': 'console-glyph',
} as const;

// The power sign: an open ring with a bar through its gap.
export function PowerGlyph() {
  return (
    <svg {...common} data-glyph="power">
      <path d="M12 3v8" />
      <path d="M6.3 6.8a8 8 0 1 0 11.4 0" />
    </svg>
  );
}

// A lower-case i in a circle.
export function InfoGlyph() {
  return (
    <svg {...common} data-glyph="info">
      <circle cx="12" cy="12" r="9.5" />
      <path d="M12 11v6" />
      <path d="M12 7.2v.1" />
    </svg>
  );
}
