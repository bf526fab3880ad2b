// The log dialog of a long job on the settings page (the streaming host's
// jobs, the game-pad repairs): its lines in a monospace box kept scrolled to
// the end, coloured by what they say, and a single button that closes it once
// the job has answered. While the job runs neither Escape nor a click outside
// closes it. The pad answers it too: A, B or Back close it once the job has
// answered, nothing while it runs; while it is open it counts in the
// open-dialog count, so the screen beneath (the console settings overlay,
// which B would close) leaves the pad to it.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { useButton } from '../controller/bus';
import { Modal } from '../dialogs/Modal';
import { choiceDialogClosed, choiceDialogOpened } from '../dialogs/openCount';
import { fixed } from '../i18n/language';
import { useStores } from '../stores/page';

export interface Job {
  title: string;
  lines: string[];
  running: boolean;
  // Shown after the lines once the job answered; none for jobs whose lines
  // say it themselves.
  outcome: 'ok' | 'err' | null;
}

// A failure or a warning in red, a success in green.
export function lineTone(line: string): 'error' | 'ok' | '' {
  if (line.startsWith(fixed('ОШИБКА')) || line.includes(fixed('ВНИМАНИЕ'))) return 'error';
  if (line.includes('✅')) return 'ok';
  return '';
}

export function JobDialog({ job, minHeight, onClose }: { job: Job; minHeight: string; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const stores = useStores();
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [job.lines.length]);
  useLayoutEffect(() => {
    choiceDialogOpened();
    // Down after the press that closed it has reached every listener.
    return () => void setTimeout(choiceDialogClosed, 0);
  }, []);
  useButton(stores.controller, (button) => {
    if (!job.running && (button === 'a' || button === 'b' || button === 'back')) onClose();
  });
  return (
    <Modal
      open
      width="2xl"
      title={job.title}
      onClose={() => !job.running && onClose()}
      footer={
        <button class="btn" data-testid="job-close" disabled={job.running} onClick={onClose}>
          {job.running ? fixed('Выполняется…') : fixed('Закрыть')}
        </button>
      }
    >
      <div ref={box} class="mono job-log" style={{ minHeight }} data-testid="job-log">
        {job.lines.map((line, i) => (
          <div key={i} class={`job-line-${lineTone(line) || 'plain'}`}>
            {line}
          </div>
        ))}
        {job.running ? <div class="job-pulse">{fixed('▌ выполняется…')}</div> : null}
        {job.outcome === 'ok' ? <div class="job-line-ok">{fixed('✅ Готово.')}</div> : null}
        {job.outcome === 'err' ? <div class="job-line-error">{fixed('❌ Не удалось. См. лог выше.')}</div> : null}
      </div>
    </Modal>
  );
}
