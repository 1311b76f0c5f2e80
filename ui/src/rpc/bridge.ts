// The desktop window's script bridge. The desktop program defines `window.__QUORL_DESKTOP__`
// in the page's start script, next to `window.__QUORL_LOCAL__`; its presence alone means the
// page runs inside the desktop window (local mode). A browser never has it.

export interface SaveDialogOptions {
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
}

export interface DesktopBridge {
  /** Runs a native command of the program; the only one is "save_file" {path, content}. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** The native save dialog; resolves to the chosen path, or null when cancelled. */
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  minimize(): void;
  toggleMaximize(): void;
  isMaximized(): Promise<boolean>;
  close(): void;
  startDragging(): void;
  /** Files dropped on the window from the desktop; returns the unsubscribe function. */
  onFileDrop?(listener: (event: unknown) => void): () => void;
}

export interface LocalCoreInfo {
  port: number;
  token: string;
}

declare global {
  interface Window {
    __QUORL_DESKTOP__?: DesktopBridge;
    __QUORL_LOCAL__?: LocalCoreInfo;
  }
}

export function desktopBridge(win: Window = window): DesktopBridge | null {
  const b = win.__QUORL_DESKTOP__;
  return b && typeof b === 'object' ? b : null;
}

export function isDesktop(win: Window = window): boolean {
  return desktopBridge(win) !== null;
}

export function isMac(nav: Pick<Navigator, 'platform' | 'userAgent'> = navigator): boolean {
  return (nav.platform || '').toLowerCase().includes('mac');
}
