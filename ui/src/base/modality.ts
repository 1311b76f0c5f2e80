// Whether the person works the page with the keys or with a pointer, kept on the root element
// as data-input="keys" | "pointer". The focus ring follows the keys: where Tab lands, and also
// where a script moves the focus in answer to a key (a menu's first item on Shift+F10, a
// dialog's field, the row an action made). Not every engine counts the script's moves as
// :focus-visible — WebKit remembers a click from long before and hides the ring — so the
// styles in base.css draw it for :focus under data-input="keys" as well.

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS']);

/** Starts keeping data-input on `root`; gives the function that stops it. */
export function installInputModality(root: HTMLElement = document.documentElement, target: Window = window): () => void {
  const keys = (ev: KeyboardEvent) => {
    // A lone modifier is often half of a click (Ctrl+click, Shift+click).
    if (!MODIFIERS.has(ev.key)) root.dataset.input = 'keys';
  };
  const pointer = () => {
    root.dataset.input = 'pointer';
  };
  target.addEventListener('keydown', keys, true);
  target.addEventListener('pointerdown', pointer, true);
  target.addEventListener('mousedown', pointer, true);
  return () => {
    target.removeEventListener('keydown', keys, true);
    target.removeEventListener('pointerdown', pointer, true);
    target.removeEventListener('mousedown', pointer, true);
    delete root.dataset.input;
  };
}
