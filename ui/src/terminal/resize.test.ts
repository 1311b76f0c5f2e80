import { describe, expect, it } from 'vitest';
import { ResizeGate, type Size } from './resize';

function makeGate() {
  let grid: Size | null = { cols: 80, rows: 24 };
  let shell = true;
  const sent: Size[] = [];
  const queue: (() => void)[] = [];
  const gate = new ResizeGate(
    () => grid,
    (s) => {
      if (!shell) return false;
      sent.push({ ...s });
      return true;
    },
    (run) => {
      queue.push(run);
      return () => queue.splice(queue.indexOf(run), 1);
    },
  );
  const frame = () => queue.splice(0).forEach((run) => run());
  return { gate, sent, frame, setGrid: (g: Size | null) => (grid = g), setShell: (on: boolean) => (shell = on), queue };
}

describe('resize', () => {
  it('gathers the reports of one frame into one fit and one resize', () => {
    const { gate, sent, frame, setGrid, queue } = makeGate();
    setGrid({ cols: 100, rows: 30 });
    gate.request(800, 600);
    gate.request(810, 600);
    gate.request(820, 610);
    expect(queue).toHaveLength(1);
    frame();
    expect(sent).toEqual([{ cols: 100, rows: 30 }]);
  });

  it('skips a zero-sized container and a size the shell already has', () => {
    const { gate, sent, frame, setGrid } = makeGate();
    gate.setKnown({ cols: 80, rows: 24 });
    gate.request(0, 600);
    gate.request(800, 0);
    frame();
    gate.request(800, 600);
    frame();
    expect(sent).toEqual([]);
    setGrid(null);
    gate.request(800, 600);
    frame();
    expect(sent).toEqual([]);
    setGrid({ cols: 81, rows: 24 });
    gate.request(805, 600);
    frame();
    expect(sent).toEqual([{ cols: 81, rows: 24 }]);
  });

  it('a size that found no shell is sent once there is one', () => {
    const { gate, sent, setShell, setGrid } = makeGate();
    gate.setKnown({ cols: 80, rows: 24 });
    setShell(false);
    setGrid({ cols: 90, rows: 24 });
    gate.flush();
    expect(sent).toEqual([]);
    setShell(true);
    gate.flush();
    expect(sent).toEqual([{ cols: 90, rows: 24 }]);
  });

  it('a new shell hears the next size again', () => {
    const { gate, sent } = makeGate();
    gate.flush();
    gate.flush();
    gate.setKnown(null);
    gate.flush();
    expect(sent).toEqual([{ cols: 80, rows: 24 }, { cols: 80, rows: 24 }]);
  });
});
