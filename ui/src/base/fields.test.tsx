// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Field, Segmented } from './fields';

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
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

describe('Field', () => {
  it('names its input by the label alone and keeps the hint outside it', () => {
    act(() => root.render(<Field label="Порт" hint="от 1 до 65535" className="port-field"><input className="input" /></Field>));
    const input = host.querySelector('input')!;
    expect(input.labels).toHaveLength(1);
    expect(input.labels![0]!.textContent).toBe('Порт');
    expect(host.querySelector('.field-hint')!.closest('label')).toBeNull();
    expect(host.firstElementChild!.className).toBe('field port-field');
  });

  it('as a group gives a caption that no button inside takes for its name', () => {
    act(() =>
      root.render(
        <Field label="Протокол" group error="выберите протокол">
          <Segmented label="Протокол" value="a" options={[{ value: 'a', label: 'SSH' }, { value: 'b', label: 'FTP' }]} onChange={() => {}} />
        </Field>,
      ),
    );
    expect(host.querySelector('label')).toBeNull();
    expect(host.querySelector('.field-label')!.textContent).toBe('Протокол');
    expect([...host.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['SSH', 'FTP']);
    expect(host.querySelector('.field-error')!.textContent).toBe('выберите протокол');
  });
});
