import type { ComponentType } from 'react';
import { LookPage } from './LookPage';
import { FilesPage } from './FilesPage';
import { HotkeysPage } from './HotkeysPage';
import { CorePage } from './CorePage';
import { LogsPage } from './LogsPage';
import { AboutPage } from './AboutPage';
import { SETTINGS_SLOTS } from './slots';
import type { SettingsPageId } from '../store/settingsPage';

export interface SettingsPage {
  id: SettingsPageId;
  title: string;
  subtitle: string;
  icon: string;
  component: ComponentType;
}

/** A page another feature fills in (frame/views.tsx), read when the page is drawn. */
function slot(name: keyof typeof SETTINGS_SLOTS): ComponentType {
  return function SlotPage() {
    const Page = SETTINGS_SLOTS[name];
    return Page ? <Page /> : null;
  };
}

/* The settings pages, in their order; "assistant" and "devices" come from their own folders
 * (ui/src/assistant/, ui/src/sync/) through SETTINGS_SLOTS. */
export const SETTINGS_PAGES: readonly SettingsPage[] = [
  { id: 'look', title: 'Оформление', subtitle: 'Тема и размер шрифта в терминале', icon: 'palette', component: LookPage },
  { id: 'files', title: 'Файлы', subtitle: 'С какой папки открываются панели', icon: 'folder', component: FilesPage },
  { id: 'hotkeys', title: 'Горячие клавиши', subtitle: 'Что и чем вызывается', icon: 'keyboard', component: HotkeysPage },
  { id: 'assistant', title: 'Ассистент', subtitle: 'Ключи OpenRouter/ProxyAPI, модель и режим работы', icon: 'smart_toy', component: slot('assistant') },
  { id: 'devices', title: 'Свои устройства', subtitle: 'Сервер Orvanel и видимость этого компьютера', icon: 'devices', component: slot('devices') },
  { id: 'core', title: 'Ядро', subtitle: 'К чему подключён интерфейс', icon: 'memory', component: CorePage },
  { id: 'logs', title: 'Журнал', subtitle: 'Что записала программа о своей работе', icon: 'receipt_long', component: LogsPage },
  { id: 'about', title: 'О программе', subtitle: 'Версия и сведения о Orvanel', icon: 'info', component: AboutPage },
];
