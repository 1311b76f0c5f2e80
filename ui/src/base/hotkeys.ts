/** The application's hotkeys and the pure parts of handling them: matching a key press against
 *  a combo and showing a combo as key caps. The listener itself is in hotkeyListener.ts. */

export type HotkeyId =
  | 'tab.new' | 'tab.close' | 'tab.next' | 'tab.prev' | 'tab.go' | 'term.local'
  | 'term.find' | 'term.clear' | 'font.up' | 'font.down' | 'font.reset'
  | 'snippet.run' | 'snippet.save'
  | 'go.hosts' | 'go.snippets' | 'go.ports' | 'go.vpn' | 'go.settings';

export interface Hotkey {
  id: HotkeyId;
  combo: string;
  alt?: string;
  title: string;
  note?: string;
}

export interface HotkeyGroup {
  title: string;
  keys: readonly Hotkey[];
}

export const HOTKEY_GROUPS: readonly HotkeyGroup[] = [
  {
    title: 'Вкладки',
    keys: [
      { id: 'tab.new', combo: 'mod+KeyT', title: 'Новая вкладка', note: 'Открывает список хостов' },
      { id: 'tab.close', combo: 'mod+KeyW', title: 'Закрыть вкладку' },
      { id: 'tab.next', combo: 'ctrl+Tab', alt: 'mod+shift+BracketRight', title: 'Следующая вкладка' },
      { id: 'tab.prev', combo: 'ctrl+shift+Tab', alt: 'mod+shift+BracketLeft', title: 'Предыдущая вкладка' },
      { id: 'tab.go', combo: 'mod+Digit#', title: 'Перейти к вкладке по номеру' },
      { id: 'term.local', combo: 'mod+KeyL', title: 'Локальный терминал', note: 'Открывает новую вкладку' },
    ],
  },
  {
    title: 'Терминал',
    keys: [
      { id: 'term.find', combo: 'mod+KeyF', title: 'Искать в выводе' },
      { id: 'term.clear', combo: 'mod+KeyK', title: 'Очистить экран', note: 'Историю прокрутки тоже' },
      { id: 'font.up', combo: 'mod+Plus', title: 'Шрифт крупнее' },
      { id: 'font.down', combo: 'mod+Minus', title: 'Шрифт мельче' },
      { id: 'font.reset', combo: 'mod+Digit0', title: 'Шрифт по умолчанию' },
    ],
  },
  {
    title: 'Команды',
    keys: [
      { id: 'snippet.run', combo: 'alt+Digit#', title: 'Выполнить команду по номеру', note: 'Номер задаётся в разделе «Команды»' },
      { id: 'snippet.save', combo: 'ctrl+KeyS', title: 'Сохранить выделенное как команду', note: 'Работает по выделению в терминале' },
    ],
  },
  {
    title: 'Разделы',
    keys: [
      { id: 'go.hosts', combo: 'mod+shift+KeyH', title: 'Хосты' },
      { id: 'go.snippets', combo: 'mod+shift+KeyS', title: 'Команды' },
      { id: 'go.ports', combo: 'mod+shift+KeyP', title: 'Проброс портов' },
      { id: 'go.vpn', combo: 'mod+shift+KeyN', title: 'Прокси' },
      { id: 'go.settings', combo: 'mod+Comma', title: 'Настройки' },
    ],
  },
];

export const HOTKEYS: readonly Hotkey[] = HOTKEY_GROUPS.flatMap((g) => g.keys);

/** The keys the frame handles; the two snippet keys belong to the terminal. */
export const FRAME_HOTKEYS: readonly Hotkey[] = HOTKEYS.filter((h) => !h.id.startsWith('snippet.'));

export interface KeyPress {
  code: string;
  key?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface ComboMatch {
  /** 1..9 for combos with "Digit#". */
  digit?: number;
}

/** Does the key press match the combo? "mod" is Cmd on macOS and Ctrl elsewhere. */
export function matchCombo(combo: string, ev: KeyPress, mac: boolean): ComboMatch | null {
  const parts = combo.split('+');
  const code = parts[parts.length - 1] as string;
  const mods = new Set(parts.slice(0, -1));
  const mod = mods.has('mod');
  const wantMeta = mod && mac;
  const wantCtrl = mods.has('ctrl') || (mod && !mac);
  const wantAlt = mods.has('alt');
  if (ev.metaKey !== wantMeta || ev.ctrlKey !== wantCtrl || ev.altKey !== wantAlt) return null;
  if (code === 'Plus') {
    // The "+" sits on the "=" key; people press it with or without Shift.
    return ev.code === 'Equal' || ev.code === 'NumpadAdd' ? {} : null;
  }
  if (ev.shiftKey !== mods.has('shift')) return null;
  if (code === 'Digit#') {
    const m = /^Digit([1-9])$/.exec(ev.code);
    return m ? { digit: Number(m[1]) } : null;
  }
  return ev.code === code ? {} : null;
}

/** The first frame hotkey that the key press matches, with its combo's digit. */
export function findHotkey(ev: KeyPress, mac: boolean): { hotkey: Hotkey; match: ComboMatch } | null {
  for (const hotkey of FRAME_HOTKEYS) {
    for (const combo of hotkey.alt ? [hotkey.combo, hotkey.alt] : [hotkey.combo]) {
      const match = matchCombo(combo, ev, mac);
      if (match) return { hotkey, match };
    }
  }
  return null;
}

const MAC_CAPS: Record<string, string> = { mod: '⌘', ctrl: '⌃', shift: '⇧', alt: '⌥' };
const PC_CAPS: Record<string, string> = { mod: 'Ctrl', ctrl: 'Ctrl', shift: 'Shift', alt: 'Alt' };
const KEY_CAPS: Record<string, string> = {
  Tab: '⇥', Comma: ',', Plus: '+', Minus: '−', BracketLeft: '[', BracketRight: ']', 'Digit#': '1…9',
};

/** The key caps of one combo, as shown on the hotkeys page. */
export function keyCaps(combo: string, mac: boolean): string[] {
  const parts = combo.split('+');
  const code = parts[parts.length - 1] as string;
  const caps = mac ? MAC_CAPS : PC_CAPS;
  const mods = parts.slice(0, -1).map((m) => caps[m] ?? m);
  const key = KEY_CAPS[code] ?? code.replace(/^(Key|Digit)/, '');
  return [...mods, key];
}
