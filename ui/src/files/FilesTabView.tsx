import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { FilesTab } from '../store';
import { app, useApp } from '../store';
import { focusSoon, IconButton } from '../base';
import { FilePane, type PaneLinks } from './FilePane';
import { ConflictDialog } from './dialogs';
import { objectsText } from './model';
import { QueuePanel, type QueueView } from './QueuePanel';
import type { RememberedTransfer } from './types';
import { useDrag } from './useDrag';
import { useJournal } from './useJournal';
import { other, usePanes, type Side } from './usePanes';
import { useSystemDrop } from './useSystemDrop';
import { useTransfers } from './useTransfers';
import './files.css';

// The files tab: two panes side by side with a splitter, copies between them (drag, double
// click, menu), files dropped from the system, and the queue of transfers, history and journal.
// The panes (usePanes), the copies (useTransfers), the drag between the panes (useDrag), the
// drop from the system (useSystemDrop) and the queue (QueuePanel) are parts of their own; this
// view lays them out and joins them.

export function FilesTabView({ tab, active }: { tab: FilesTab; active: boolean }) {
  const localOk = useApp((a) => a.localFsAvailable);
  const { journal, log, clear: clearJournal } = useJournal();
  const { panes, state } = usePanes(tab, active, log);

  const [view, setView] = useState<QueueView>('queue');
  const showQueue = useCallback(() => setView('queue'), []);
  const transfers = useTransfers(tab.id, panes, state, showQueue);
  const { drag, press } = useDrag(transfers.send);
  const { osDrop, dropReason } = useSystemDrop({ active, panes, localOk, runInto: transfers.runInto, note: transfers.note, showQueue });

  const zoneFor = (side: Side): PaneLinks['dropZone'] => {
    if (drag && drag.over === side && drag.from !== side) {
      const reason = transfers.reasonFor(drag.from);
      return reason ? { text: reason, sub: null } : { text: `Положить сюда: ${drag.entries.length}`, sub: `${state[side].label} · ${state[side].path}` };
    }
    if (!osDrop || osDrop.side !== side) return null;
    const reason = dropReason(state[side]);
    return reason ? { text: reason, sub: null } : { text: `Положить сюда: ${osDrop.count}`, sub: `${state[side].label} · ${state[side].path}` };
  };

  const links = (side: Side): PaneLinks => ({
    sendReason: transfers.reasonFor(side),
    peerLabel: state[other(side)].label,
    send: (entries) => void transfers.send(side, entries),
    press: (entries, ev) => press(side, entries, ev),
    dropZone: zoneFor(side),
  });

  // ---- splitter ------------------------------------------------------------------------------

  const body = useRef<HTMLDivElement>(null);
  const [leftWidth, setLeftWidth] = useState<number | null>(null);
  const startSplit = (ev: ReactMouseEvent) => {
    ev.preventDefault();
    const box = body.current?.getBoundingClientRect();
    if (!box) return;
    const move = (e: MouseEvent) => setLeftWidth(Math.max(220, Math.min(box.width - 220, e.clientX - box.left)));
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const repeatReason = (t: RememberedTransfer): string | null =>
    !localOk && (!t.fromHostId || !t.toHostId) ? 'Локальные файлы недоступны: ядро работает не на этой машине' : null;

  // A tab that is shown (new, or chosen again) takes the keys in its first pane's listing.
  useEffect(() => {
    if (!active) return;
    focusSoon(() => {
      const pane = body.current?.querySelector<HTMLElement>('.file-list');
      return pane && !pane.contains(document.activeElement) && !body.current?.contains(document.activeElement) ? pane : null;
    }, 2000);
  }, [active]);

  return (
    <div className="files-tab" data-region="main" data-dragging={drag ? 'yes' : undefined}>
      {tab.note && (
        <div className="files-note small" role="status">
          <span className="grow">{tab.note}</span>
          <IconButton icon="close" label="Скрыть" onClick={() => app.dropFilesNote(tab.id)} />
        </div>
      )}
      <div className="files-panes" ref={body}>
        <div className="pane-slot" style={leftWidth !== null ? { width: leftWidth, flex: 'none' } : undefined}>
          <FilePane endpoint={panes.left} side="left" active={active} onSource={(h) => app.setFilesSide(tab.id, 'left', h)} links={links('left')} />
        </div>
        <div className="splitter" role="separator" aria-orientation="vertical" onMouseDown={startSplit} />
        <div className="pane-slot grow">
          <FilePane endpoint={panes.right} side="right" active={active} onSource={(h) => app.setFilesSide(tab.id, 'right', h)} links={links('right')} />
        </div>
      </div>

      <QueuePanel
        tabId={tab.id}
        view={view}
        setView={setView}
        history={transfers.history}
        journal={journal}
        clearJournal={clearJournal}
        sideLabel={(side) => state[side].label}
        cancel={transfers.cancel}
        repeat={transfers.repeat}
        repeatReason={repeatReason}
        forget={transfers.forget}
      />

      {drag && (
        <div className="drag-label" style={{ left: drag.x + 14, top: drag.y + 14 }}>
          {drag.entries.length === 1 ? drag.entries[0]!.name : objectsText(drag.entries.length)}
        </div>
      )}
      {transfers.conflict && <ConflictDialog conflict={transfers.conflict.c} onDone={transfers.conflict.done} />}
    </div>
  );
}
