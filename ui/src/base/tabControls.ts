/** What a mounted tab offers the frame's hotkeys. A terminal tab registers itself on mount:
 *  `altScreen` tells whether a full-screen program owns the keys, `find` opens the search bar,
 *  `clear` clears screen and scrollback. */
export interface TabControls {
  altScreen?: () => boolean;
  find?: () => void;
  clear?: () => void;
}

const controls = new Map<string, TabControls>();

export function registerTabControls(tabId: string, c: TabControls): () => void {
  controls.set(tabId, c);
  return () => {
    if (controls.get(tabId) === c) controls.delete(tabId);
  };
}

export function tabControls(tabId: string): TabControls | undefined {
  return controls.get(tabId);
}
