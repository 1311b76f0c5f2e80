import type { ReactNode } from 'react';
import { busyControl } from './busy';
import { Dialog } from './Dialog';
import { useAction } from './useAction';

/** Asks to confirm a dangerous step; a failure of the step stays in the dialog. The focus starts
 *  on "Отмена": Enter right after opening does no harm. */
export function ConfirmDialog({ title, text, confirm, onClose, run }: {
  title: string;
  text: ReactNode;
  confirm: string;
  onClose: () => void;
  run: () => Promise<void>;
}) {
  const action = useAction();
  const go = () => action.run(run, onClose);
  return (
    <Dialog
      title={title}
      onClose={onClose}
      width={460}
      error={action.error}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>Отмена</button>
          <button type="button" className="btn primary danger-fill" {...busyControl(action.busy)} onClick={() => void go()}>{confirm}</button>
        </>
      }
    >
      <div className="muted confirm-text">{text}</div>
    </Dialog>
  );
}
