// The chip that names where an installation comes from.
import { sourceChip, sourceStyle, type SourceChip } from './library';

export function SourceChipView({ chip }: { chip: SourceChip }) {
  const style = sourceStyle(chip.key);
  return (
    <span
      class={`chip source-chip${chip.detached ? ' detached' : ''}`}
      data-source={chip.key}
      title={chip.tooltip}
      style={{ background: style.bg, color: style.fg, borderColor: style.border }}
    >
      {chip.label}
    </span>
  );
}

export interface SourceBadgeProps {
  source: string;
  clientPresent?: boolean;
  build?: string;
}

export function SourceBadge(props: SourceBadgeProps) {
  return <SourceChipView chip={sourceChip(props)} />;
}
