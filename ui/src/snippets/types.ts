export interface Snippet {
  id: string;
  title: string;
  command: string;
  group?: string | null;
  hotkey?: number | null;
  [key: string]: unknown;
}
