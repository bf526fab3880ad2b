// A restore's live progress under its snapshot, then its outcome.
import { fixed } from '../i18n/language';
import type { RestoreProgress, RestoreResult } from '../records';
import { restoreCountText, restoreFill, restorePhaseLabel, restoreResultLines } from './texts';

export type RestoreOutcome = { pending: true } | { result: RestoreResult } | { error: string };

export function RestoreProgressBar({
  progress,
  outcome,
}: {
  progress?: RestoreProgress | null;
  outcome?: RestoreOutcome;
}) {
  if (progress) {
    const fill = restoreFill(progress);
    return (
      <div class="restore-progress" data-testid="restore-progress" data-phase={progress.phase}>
        <div class="restore-progress-line">
          <span>{restorePhaseLabel(progress.phase)}</span>
          <span class="text-muted">{restoreCountText(progress)}</span>
        </div>
        <div class="restore-bar">
          {fill === null ? (
            <div class="restore-fill animate-pulse" style={{ width: '33%' }} />
          ) : (
            <div class="restore-fill" style={{ width: `${fill}%` }} />
          )}
        </div>
      </div>
    );
  }
  if (outcome && 'error' in outcome) {
    return (
      <div class="restore-failed" data-testid="restore-outcome">{fixed`✕ Не восстановлено: ${outcome.error}`}</div>
    );
  }
  if (outcome && 'result' in outcome) {
    const [head, before] = restoreResultLines(outcome.result);
    return (
      <div class="restore-done" data-testid="restore-outcome">
        <b>{head}</b>
        <div class="truncate-start" title={outcome.result.dest}>
          <bdi>{fixed`в ${outcome.result.dest}`}</bdi>
        </div>
        <div>{before}</div>
      </div>
    );
  }
  return null;
}
