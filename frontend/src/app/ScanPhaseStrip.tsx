// One line under the banners while a scan reports its phase.
export function ScanPhaseStrip({ phase }: { phase: string }) {
  return <div class="scan-phase" data-testid="scan-phase">{`⏳ ${phase}`}</div>;
}
