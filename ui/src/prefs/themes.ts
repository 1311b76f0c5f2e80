export type ThemeFamily = 'light' | 'dark' | 'archive' | 'a11y';

export interface Theme {
  id: string;
  name: string;
  icon: string;
  family: ThemeFamily;
  swatches: readonly [string, string, string, string, string];
  /** The four values every theme is known by; the rest of its variables live in themes.css. */
  bg: string;
  brand: string;
  tbg: string;
  tink: string;
}

export const THEMES: readonly Theme[] = [
  { id: 'day', name: 'Дневная смена', icon: 'light_mode', family: 'light', swatches: ['#F3F5F9', '#1677FF', '#389E0D', '#D48806', '#CF1322'], bg: '#f4f5f9', brand: '#1677ff', tbg: '#fbfcfe', tink: '#18202f' },
  { id: 'coral', name: 'Коралл', icon: 'whatshot', family: 'light', swatches: ['#F8F4F2', '#FA541C', '#389E0D', '#1677FF', '#D48806'], bg: '#f8f4f2', brand: '#fa541c', tbg: '#fffcfb', tink: '#251e1b' },
  { id: 'paper', name: 'Бумага', icon: 'description', family: 'light', swatches: ['#F5F2EC', '#7A5C2E', '#3C6E8F', '#B07C2A', '#A6402F'], bg: '#f0ebe1', brand: '#7a5c2e', tbg: '#fbf8f2', tink: '#2a2419' },
  { id: 'frost', name: 'Иней', icon: 'ac_unit', family: 'light', swatches: ['#EDF2F8', '#2B6CB0', '#4C8FD0', '#B5730C', '#B8402F'], bg: '#e8eef6', brand: '#2b6cb0', tbg: '#fafcfe', tink: '#16283a' },
  { id: 'dusk', name: 'Сумерки', icon: 'bedtime', family: 'dark', swatches: ['#0E0F16', '#9254DE', '#73D13D', '#FFC53D', '#FF7875'], bg: '#0e0f16', brand: '#9254de', tbg: '#0a0b11', tink: '#e2e4f0' },
  { id: 'graphite', name: 'Графит', icon: 'texture', family: 'dark', swatches: ['#121314', '#36CFC9', '#73D13D', '#FFC53D', '#FF7875'], bg: '#121314', brand: '#36cfc9', tbg: '#0d0e0f', tink: '#e4e6e7' },
  { id: 'night', name: 'Ночная смена', icon: 'dark_mode', family: 'dark', swatches: ['#12161D', '#3FBF9E', '#6EA8E8', '#E0A63C', '#E4614A'], bg: '#0e1219', brand: '#3fbf9e', tbg: '#0b1017', tink: '#dde6ef' },
  { id: 'crt', name: 'Янтарный ЭЛТ', icon: 'terminal', family: 'dark', swatches: ['#140E06', '#FFB238', '#E0A445', '#D9932B', '#FF6B3D'], bg: '#140e06', brand: '#ffb238', tbg: '#0f0a04', tink: '#f0c685' },
  { id: 'constructivism', name: 'Конструктивизм', icon: 'campaign', family: 'archive', swatches: ['#EDE6D8', '#C0341F', '#1B1814', '#3A5A8C', '#B07C12'], bg: '#ede6d8', brand: '#c0341f', tbg: '#faf6ee', tink: '#1d1a14' },
  { id: 'kitchen', name: 'Кухня 1974', icon: 'local_cafe', family: 'archive', swatches: ['#E6DEC5', '#6E7A33', '#A9761A', '#3F6474', '#A83E2A'], bg: '#e6dec5', brand: '#6e7a33', tbg: '#f7f1e0', tink: '#2e2a1b' },
  { id: 'besm', name: 'БЭСМ-6', icon: 'memory', family: 'archive', swatches: ['#10130E', '#57C63C', '#9BE07E', '#C9E06B', '#E08A3C'], bg: '#10130e', brand: '#57c63c', tbg: '#0a0d08', tink: '#7fe05c' },
  { id: 'metro', name: 'Метро 1935', icon: 'subway', family: 'archive', swatches: ['#14171B', '#C9A227', '#7FA6C4', '#D9B44A', '#C0503C'], bg: '#14171b', brand: '#c9a227', tbg: '#0f1216', tink: '#e8e2d4' },
  { id: 'contrast', name: 'Высокий контраст', icon: 'contrast', family: 'a11y', swatches: ['#000000', '#FFD400', '#66B8FF', '#00E5A0', '#FF5B45'], bg: '#000', brand: '#ffd400', tbg: '#000', tink: '#fff' },
];

export const FAMILIES: readonly { id: ThemeFamily; caption: string }[] = [
  { id: 'light', caption: 'Светлые' },
  { id: 'dark', caption: 'Тёмные' },
  { id: 'archive', caption: 'Из архива' },
  { id: 'a11y', caption: 'Доступность' },
];

export const DEFAULT_THEME = 'day';

/** The 21 variables that make a theme. */
export const THEME_VARIABLES = [
  '--bg', '--surface', '--surface2', '--surface3', '--line', '--ink', '--ink2', '--ink3',
  '--brand', '--brand-soft', '--brand-ink', '--tbg', '--tink', '--tdim',
  '--tgreen', '--tblue', '--tamber', '--tred', '--tmagenta', '--tcyan', '--tlink',
] as const;
