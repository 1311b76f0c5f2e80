// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Select } from './Select';

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  HTMLElement.prototype.getClientRects = function () {
    return [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList;
  };
});

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function key(k: string) {
  await act(async () => {
    document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    await Promise.resolve();
  });
}

function Mode({ picked }: { picked: string[] }) {
  const [value, setValue] = useState<'chat' | 'ask' | 'auto'>('ask');
  return (
    <Select
      label="Режим"
      value={value}
      options={[{ value: 'chat', label: 'Чат' }, { value: 'ask', label: 'Спросит' }, { value: 'auto', label: 'Сам' }]}
      onChange={(v) => {
        picked.push(v);
        setValue(v);
      }}
    />
  );
}

describe('Select', () => {
  it('opens with Down on its first choice, moves around the ends, picks, and gives the focus back', async () => {
    const picked: string[] = [];
    act(() => root.render(<Mode picked={picked} />));
    const button = document.querySelector<HTMLButtonElement>('button[aria-label="Режим"]')!;
    expect(button.textContent).toContain('Спросит');
    button.focus();
    await key('ArrowDown');
    expect(document.activeElement?.textContent).toBe('Чат');
    expect(document.querySelector('[role="menuitemradio"][aria-checked="true"]')?.textContent).toContain('Спросит');
    await key('ArrowUp');
    expect(document.activeElement?.textContent).toBe('Сам');
    await act(async () => {
      (document.activeElement as HTMLElement).click();
      await Promise.resolve();
    });
    expect(picked).toEqual(['auto']);
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(button.textContent).toContain('Сам');
    // Escape closes without a change
    await key('ArrowUp');
    expect(document.activeElement?.textContent).toContain('Сам');
    await key('Escape');
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(picked).toEqual(['auto']);
  });
});
