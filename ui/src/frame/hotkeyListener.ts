import type { App } from '../store/app';
import { prefs, setTermSize, TERM_SIZE_DEFAULT } from '../prefs/prefs';
import { findHotkey, type ComboMatch, type HotkeyId, type KeyPress } from '../base/hotkeys';
import { tabControls } from '../base/tabControls';
import { focusShownView } from '../base/keeper';

/** Runs one hotkey; returns whether it acted (only then is the key swallowed). */
export function runHotkey(app: App, id: HotkeyId, match: ComboMatch): boolean {
  const s = app.store.get();
  const shownTab = s.view.kind === 'tab' ? s.view.tabId : null;
  const cycle = (step: 1 | -1) => {
    if (s.tabs.length === 0) return false;
    const at = shownTab ? s.tabs.findIndex((t) => t.id === shownTab) : -1;
    const next = at < 0 ? s.tabs[0] : s.tabs[(at + step + s.tabs.length) % s.tabs.length];
    if (!next) return false;
    app.focusTab(next.id);
    return true;
  };
  const terminalControls = () => {
    const tab = shownTab ? s.tabs.find((t) => t.id === shownTab) : undefined;
    return tab?.kind === 'terminal' ? tabControls(tab.id) : undefined;
  };
  switch (id) {
    case 'tab.new':
      app.show('hosts');
      focusShownView();
      return true;
    case 'tab.close':
      if (!shownTab) return false;
      app.closeTab(shownTab);
      return true;
    case 'tab.next':
      return cycle(1);
    case 'tab.prev':
      return cycle(-1);
    case 'tab.go': {
      const tab = s.tabs[(match.digit ?? 0) - 1];
      if (!tab) return false;
      app.focusTab(tab.id);
      return true;
    }
    case 'term.local':
      app.openLocalTerminal();
      return true;
    case 'term.find': {
      const c = terminalControls();
      if (!c?.find) return false;
      c.find();
      return true;
    }
    case 'term.clear': {
      const c = terminalControls();
      if (!c?.clear) return false;
      c.clear();
      return true;
    }
    case 'font.up':
      setTermSize(prefs.get().termSize + 1);
      return true;
    case 'font.down':
      setTermSize(prefs.get().termSize - 1);
      return true;
    case 'font.reset':
      setTermSize(TERM_SIZE_DEFAULT);
      return true;
    case 'go.hosts':
      app.show('hosts');
      focusShownView();
      return true;
    case 'go.snippets':
      app.show('snippets');
      focusShownView();
      return true;
    case 'go.ports':
      app.show('ports');
      focusShownView();
      return true;
    case 'go.vpn':
      app.show('vpn');
      focusShownView();
      return true;
    case 'go.settings':
      app.show('settings');
      focusShownView();
      return true;
    default:
      return false;
  }
}

/** Handles one key-down; returns whether a hotkey acted. */
export function handleKey(app: App, ev: KeyPress, mac: boolean): boolean {
  const view = app.store.get().view;
  // A full-screen program in the shown terminal (an editor, a pager) keeps every key.
  if (view.kind === 'tab' && tabControls(view.tabId)?.altScreen?.()) return false;
  const found = findHotkey(ev, mac);
  if (!found) return false;
  return runHotkey(app, found.hotkey.id, found.match);
}

/** Installs the hotkeys on the window in the capture phase, ahead of the terminal widget. */
export function installHotkeys(app: App, mac: boolean, target: Window = window): () => void {
  const onKey = (ev: KeyboardEvent) => {
    if (handleKey(app, ev, mac)) {
      ev.preventDefault();
      ev.stopPropagation();
    }
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}
