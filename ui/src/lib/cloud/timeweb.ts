import type { CloudProvider } from './provider';

export const timeweb = {
  kind: 'timeweb',
  title: 'Timeweb Cloud',
  note: 'Серверы облачного аккаунта по API-токену',
  look: { from: '#3ee081', to: '#10a86a', glyph: 'sparkle' },
  tokenLabel: 'API-токен',
  probeNote: 'Пароли и ключи Timeweb не отдаёт — вход к каждому хосту настраивается здесь, вручную.',
  refresh: 'Обновить из Timeweb',
  refreshList: 'Обновить список из Timeweb',
  gone: { label: 'Нет в Timeweb', title: 'В аккаунте Timeweb этого сервера больше нет' },
  hostNote: 'Название, адрес и порт приходят из облака Timeweb: ближайшая сверка вернёт их. Пользователь, ключ и пароль остаются вашими.',
  fieldHint: 'Меняется в панели Timeweb — здесь эту правку затрёт ближайшая сверка',
  groupHint: 'Это проект Timeweb — группа берётся из него',
} as const satisfies CloudProvider;
