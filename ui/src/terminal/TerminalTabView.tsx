import { useEffect, useRef, useState } from 'react';
import { browserEnv } from './widget';
import './terminal.css';
import { app } from '../store';
import type { TabViewProps, TerminalTab } from '../store';
import { rpc } from '../rpc';
import { ContextMenu, type MenuEntry } from '../base';
import { hostList, useHosts } from '../store/hosts';
import { addressLine } from '../lib/hosts';
import { useSelector } from '../store/store';
import { TerminalController } from './controller';
import { SearchBar, TerminalBar, TerminalHead, HOST_GONE, NOT_READY } from './TerminalHead';
import { SignInPrompt } from '../base/SignInPrompt';
import { SidePanel } from './SidePanel';
import { TERMINAL_SLOTS } from './slots';

/** Said in the files tab when a program held the terminal and nothing was asked of the shell. */
export const BUSY_FOLDER_NOTE = 'Терминал занят программой — открыт последний известный каталог';

/** A terminal tab: header, error bar, search bar, the terminal itself and its side panel. The
 *  terminal's machinery is its controller; this view only draws around it. */
export function TerminalTabView({ tab, active }: TabViewProps<TerminalTab>) {
  const screenRef = useRef<HTMLDivElement>(null);
  const [ctl] = useState(
    () =>
      new TerminalController({
        tabId: tab.id,
        hostId: tab.hostId,
        cwd: tab.cwd,
        channel: rpc,
        tab: () => app.store.get().tabs.find((t): t is TerminalTab => t.id === tab.id && t.kind === 'terminal'),
        patch: (fields) => app.patchTerminal(tab.id, fields),
        snippets: () => TERMINAL_SLOTS.snippets.get().snippets,
        env: browserEnv(),
      }),
  );
  const signIn = useSelector(ctl.view, (s) => s.signIn);
  const hint = useSelector(ctl.view, (s) => s.hint);
  const side = useSelector(ctl.view, (s) => s.side);
  const request = useSelector(ctl.view, (s) => s.request);
  const host = useHosts((s) => (tab.hostId === null ? null : (s.hosts.find((h) => h.id === tab.hostId) ?? null)));
  const [menu, setMenu] = useState<{ x: number; y: number; selection: boolean } | null>(null);

  // The tab's shell lives as long as the tab; its host and folder never change.
  useEffect(() => {
    const screen = screenRef.current;
    if (screen) ctl.attach(screen);
    return () => ctl.detach();
  }, [ctl]);
  useEffect(() => ctl.setActive(active), [ctl, active]);

  const isLocal = tab.hostId === null;
  const ready = tab.state === 'ready';

  const openFilesHere = async () => {
    if (!host) return;
    const { folder, busy } = await ctl.folderHere();
    app.openFiles(host, folder, busy ? BUSY_FOLDER_NOTE : null);
  };

  const menuEntries: MenuEntry[] = menu
    ? [
        {
          icon: 'content_copy',
          label: 'Копировать',
          disabled: menu.selection ? false : 'Ничего не выделено',
          run: () => ctl.copySelection(),
        },
        {
          icon: 'content_paste',
          label: 'Вставить',
          disabled: ready ? false : NOT_READY,
          run: () => ctl.pasteClipboard(),
        },
        ...(isLocal
          ? []
          : ([
              'separator',
              { icon: 'folder_open', label: 'Открыть FTP здесь', disabled: !host ? HOST_GONE : ready ? false : NOT_READY, run: () => void openFilesHere() },
            ] as MenuEntry[])),
      ]
    : [];

  return (
    <div className="term-tab" data-state={tab.state}>
      <div className="term-main">
        <TerminalHead
          tab={tab}
          subtitle={isLocal ? 'оболочка этой машины' : host ? addressLine(host) : 'хост удалён'}
          hostKnown={!!host}
          side={side}
          onFind={() => ctl.openSearch()}
          onSide={() => ctl.toggleSide()}
          onReconnect={() => ctl.reconnect()}
          onFilesHere={() => void openFilesHere()}
          onClose={() => app.closeTab(tab.id)}
        />
        <TerminalBar tab={tab} onReconnect={() => ctl.reconnect()} />
        <SearchBar controller={ctl} />
        <div
          className="term-screen"
          data-region="screen"
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, selection: ctl.hasSelection() });
          }}
        >
          <div ref={screenRef} className="term-xterm" data-tab={tab.id} />
          {hint && <div className="term-link-hint mono">{hint}</div>}
        </div>
      </div>
      {side && (
        <SidePanel
          tabId={tab.id}
          hostId={tab.hostId}
          sessionId={tab.sessionId}
          ops={ctl.ops}
          request={request}
          onRequestDone={ctl.requestDone}
        />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menuEntries} onClose={() => setMenu(null)} />}
      {signIn && (
        <SignInPrompt
          hostName={host?.name ?? tab.title}
          hostUser={host?.username}
          onCancel={() => ctl.cancelSignIn()}
          onOnce={(pair) => ctl.signInOnce(pair)}
          onSave={async (pair) => {
            if (tab.hostId === null) return;
            await hostList().saveHostPassword(tab.hostId, pair.username, pair.password);
            ctl.signedInSaved();
          }}
        />
      )}
    </div>
  );
}
