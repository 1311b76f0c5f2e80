import type { ComponentType } from 'react';
import type { FilesTab, SectionId, TabViewProps, TerminalTab } from '../store';
import { lazyView } from '../base';
import { SectionPlaceholder } from './placeholders';
import { HostsView } from '../hosts/HostsView';
import { ProfileSwitcher } from './ProfileSwitcher';
import { ForwardsBox } from '../ports/ForwardsBox';
import { HOSTS_SLOTS } from '../hosts/slots';
import { NETWORK_SLOTS } from '../network/slots';
import { TERMINAL_SLOTS } from '../terminal/slots';
import { SYNC_SLOTS } from '../sync/slots';
import { profilesArea } from '../profiles/area';
import { ExchangeDialog } from '../exchange/ExchangeDialog';
import { ShopSlot } from '../shop/ShopSlot';
import { HostsStore } from './HostsStore';

// The first screen is the hosts view; every other view (and the terminal and files tabs with
// their screen and editor code) is fetched when first opened, so the start-up does not parse it.
const PortsView = lazyView(() => import('../ports/PortsView').then((m) => m.PortsView));
const NetworkView = lazyView(() => import('../network/NetworkView').then((m) => m.NetworkView));
const SnippetsView = lazyView(() => import('../snippets/SnippetsView').then((m) => m.SnippetsView));
const Settings = lazyView(() => import('./settingsView').then((m) => m.Settings));
const TerminalTabView = lazyView(() => import('./terminalTab').then((m) => m.TerminalTabView));
const FilesTabView = lazyView(() => import('../files/FilesTabView').then((m) => m.FilesTabView));

/* The one place where views join the frame.
 *
 * Sections: each rail entry names its component here. A view of its own folder
 * (ui/src/hosts/, ui/src/snippets/, ui/src/ports/, …) exports a component without props and
 * replaces its placeholder below. Sections are mounted only while shown.
 *
 * Tabs: every open tab stays mounted, hidden unless shown, so a terminal keeps its screen. The
 * component of a tab kind gets the tab record and whether it is shown; ui/src/terminal/ and the
 * files tab replace the placeholders in TAB_VIEWS. A terminal tab registers its hotkey
 * controls (alternate screen, find, clear) with registerTabControls from base/tabControls.
 *
 * The left end of the tabs bar (the profile switcher) is TABS_BAR_START. */

export interface SectionDef {
  id: SectionId;
  title: string;
  icon: string;
  /** Shown on the rail but not usable yet. */
  unfinished?: boolean;
  component: ComponentType;
}

export const SECTIONS: readonly SectionDef[] = [
  { id: 'hosts', title: 'Хосты', icon: 'dns', component: HostsView },
  { id: 'ports', title: 'Проброс портов', icon: 'lan', component: PortsView },
  { id: 'vpn', title: 'Прокси', icon: 'travel_explore', component: NetworkView },
  { id: 'keys', title: 'Ключи', icon: 'key', unfinished: true, component: () => <SectionPlaceholder title="Ключи" icon="key" /> },
  { id: 'snippets', title: 'Сниппеты', icon: 'bolt', component: SnippetsView },
  { id: 'settings', title: 'Настройки', icon: 'settings', component: Settings },
];

export const TAB_VIEWS: {
  terminal: ComponentType<TabViewProps<TerminalTab>>;
  files: ComponentType<TabViewProps<FilesTab>>;
} = {
  terminal: TerminalTabView,
  files: FilesTabView,
};

// Views of one feature that sit inside another's: where the hosts are kept (the profile and
// the devices of the sync) at the top of the hosts view's side column, the forwards box of one host in the hosts
// view's detail column, the import and export dialog of the hosts view, the proxy shop's box
// at the top of the network view's inventory, and the assistant in the terminal's side panel
// (its code fetched when a terminal first shows the panel; what the terminal takes of the
// snippets comes with its code, frame/terminalTab.ts). The settings pages of the assistant and
// of the sync come with the settings' code (frame/settingsView.ts).
HOSTS_SLOTS.store = HostsStore;
HOSTS_SLOTS.forwards = ForwardsBox;
HOSTS_SLOTS.importExport = ExchangeDialog;
NETWORK_SLOTS.shop = ShopSlot;
TERMINAL_SLOTS.assistant = lazyView(() => import('../assistant/AssistantPanel').then((m) => m.AssistantPanel));
// Devices found by the sync are hosts of the current profile: the profiles' counts change.
SYNC_SLOTS.devicesFound = () => void profilesArea.refresh();

export const TABS_BAR_START: ComponentType = ProfileSwitcher;
