import { useCallback, useEffect, useState } from 'react';
import { desktopBridge, isMac } from '../rpc/bridge';
import { transferExists } from './actions';
import type { Flow, TransferItem } from './batch';
import { isReady, type EndpointState } from './endpoint';
import { baseName, parentPath } from './paths';
import type { Move } from './useTransfers';
import type { Panes, Side } from './usePanes';

/** Files dropped on a pane from the system (the desktop window tells where and which): they
 *  are copied into that pane's folder. Only a core on this machine sees those files.
 *  `osDrop` is the pane a drop hovers over now, with how many files it brings. */
export function useSystemDrop({ active, panes, localOk, runInto, note, showQueue }: {
  active: boolean;
  panes: Panes;
  localOk: boolean;
  runInto: (items: TransferItem[], dest: EndpointState, flow: Flow) => Promise<string[]>;
  note: (move: Move) => Promise<void>;
  showQueue: () => void;
}) {
  const [osDrop, setOsDrop] = useState<{ side: Side; count: number } | null>(null);
  /** Why files cannot be dropped on this pane now; none when they can. */
  const dropReason = (s: EndpointState): string | null => {
    if (!localOk) return 'Ядро работает не на этой машине — файлы отсюда ему не видны';
    if (!isReady(s)) return 'Панель ещё не готова';
    return null;
  };
  const dropInto = useCallback(async (side: Side, paths: string[]) => {
    const dest = panes[side].state;
    if (!localOk || !isReady(dest)) return;
    showQueue();
    const items: TransferItem[] = [];
    for (const p of paths) {
      const name = baseName(p);
      if (!name) continue;
      let size = 0;
      let modified: number | null = null;
      try {
        const r = await transferExists({ path: p });
        if (!r.isDir) {
          size = r.size ?? 0;
          modified = r.modified ?? null;
        }
      } catch {
        // Size and time are only shown in the conflict question.
      }
      items.push({ name, size, modified, end: { path: p } });
    }
    const names = await runInto(items, dest, dest.isLocal ? 'across' : 'upload');
    if (names.length && paths[0]) {
      await note({ fromPath: parentPath(paths[0]), ...(dest.hostId ? { toHostId: dest.hostId } : {}), toPath: dest.path, names });
    }
  }, [panes, localOk, runInto, note, showQueue]);

  useEffect(() => {
    const bridge = desktopBridge();
    if (!active || !bridge?.onFileDrop) return;
    return bridge.onFileDrop((raw) => {
      const ev = raw as { type?: string; paths?: string[]; position?: { x: number; y: number } };
      const ratio = isMac() ? 1 : window.devicePixelRatio || 1;
      const x = (ev.position?.x ?? 0) / ratio;
      const y = (ev.position?.y ?? 0) / ratio;
      const el = document.elementFromPoint(x, y)?.closest('.files-tab [data-pane]') as HTMLElement | null;
      const side = (el?.dataset.pane as Side | undefined) ?? null;
      const paths = Array.isArray(ev.paths) ? ev.paths.filter((p) => typeof p === 'string') : [];
      if (ev.type === 'leave' || !side) {
        setOsDrop(null);
        return;
      }
      if (ev.type === 'drop') {
        setOsDrop(null);
        void dropInto(side, paths);
        return;
      }
      setOsDrop({ side, count: paths.length });
    });
  }, [active, dropInto]);

  return { osDrop, dropReason };
}
