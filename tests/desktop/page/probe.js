// Runs inside the test build of the window: looks at what the program gave the page, uses
// the core and the bridge, tries to leave the app, writes what it saw through save_file and
// closes the window. config.js (written by the test) sets window.QUORL_TEST = {out, dir}.
(async () => {
  const T = window.QUORL_TEST;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const settle = (p) =>
    Promise.resolve(p).then(
      (value) => ({ ok: true, value }),
      (e) => ({ ok: false, message: String(e && e.message), isError: e instanceof Error }),
    );
  const rpc = (url) =>
    new Promise((resolve) => {
      let ws;
      try {
        ws = new WebSocket(url);
      } catch (e) {
        resolve({ ok: false, thrown: String(e) });
        return;
      }
      ws.onopen = () => ws.send(JSON.stringify({ id: 1, method: 'local.available' }));
      ws.onmessage = (e) => {
        resolve({ ok: true, reply: JSON.parse(e.data) });
        ws.close();
      };
      ws.onerror = () => resolve({ ok: false });
      ws.onclose = (e) => resolve({ ok: false, code: e.code });
    });

  const f = {};
  const local = window.__QUORL_LOCAL__;
  const bridge = window.__QUORL_DESKTOP__;
  f.href = location.href;
  f.local = local ? { json: JSON.stringify(local), keys: Object.keys(local) } : null;
  f.bridge = bridge ? Object.keys(bridge).sort() : null;
  f.bridgeFrozen = bridge ? Object.isFrozen(bridge) : null;
  f.bridgeReadOnly = (() => {
    try {
      window.__QUORL_DESKTOP__ = null;
    } catch (e) {
      /* strict code would throw; either way it must stay */
    }
    return window.__QUORL_DESKTOP__ === bridge;
  })();
  if (!local || !bridge) {
    document.getElementById('state').textContent = 'no bridge';
    return;
  }
  if (T.mode === 'drop') {
    // Files dragged in from the desktop: every event up to the drop, then the page reports.
    const events = [];
    bridge.onFileDrop((e) => {
      console.log(`drop event ${JSON.stringify(e)}`);
      events.push(e);
      if (e.type === 'drop') {
        const report = { events, dpr: window.devicePixelRatio };
        bridge.invoke('save_file', { path: T.out, content: JSON.stringify(report) }).then(() => bridge.close());
      }
    });
    // A drop that reached the page as a DOM event would show up here.
    window.addEventListener('dragover', (e) => e.preventDefault(), true);
    window.addEventListener('drop', (e) => {
      e.preventDefault();
      events.push({ type: 'dom-drop' });
    }, true);
    await bridge.invoke('save_file', { path: T.ready, content: 'ready' });
    return;
  }
  f.previous = localStorage.getItem('quorl.test.previous');
  localStorage.setItem('quorl.test.previous', local.token);

  f.rpc = await rpc(`ws://127.0.0.1:${local.port}/rpc?token=${local.token}`);
  f.rpcWrongToken = await rpc(`ws://127.0.0.1:${local.port}/rpc?token=${'0'.repeat(64)}`);

  f.saveOk = await settle(bridge.invoke('save_file', { path: `${T.dir}/saved.txt`, content: 'первая строка\nвторая\n' }));
  f.saveMissing = await settle(bridge.invoke('save_file', { path: `${T.dir}/no-such-folder/x.txt`, content: 'x' }));
  f.saveBadArgs = await settle(bridge.invoke('save_file', { path: `${T.dir}/bad.txt` }));
  f.unknown = await settle(bridge.invoke('open_terminal', { path: `${T.dir}/unknown.txt` }));

  f.dialog = await settle(
    bridge.saveDialog({ defaultPath: 'hosts.json', filters: [{ name: 'JSON', extensions: ['json'] }] }),
  );
  if (f.dialog.ok && f.dialog.value) {
    f.dialogSave = await settle(bridge.invoke('save_file', { path: f.dialog.value, content: '{"hosts":[]}' }));
  }
  f.cancelled = await settle(bridge.saveDialog({ defaultPath: 'cancel.txt', filters: [] }));
  f.maximized = await settle(bridge.isMaximized());

  const unlisten = bridge.onFileDrop(() => {});
  f.unlistenIsFunction = typeof unlisten === 'function';
  unlisten();

  // Every way off the app: none may take the window elsewhere.
  window.open('http://127.0.0.1:65000/opened-by-window-open', '_blank');
  const a = document.createElement('a');
  a.href = 'https://example.invalid/target-blank';
  a.target = '_blank';
  a.textContent = 'link';
  document.body.appendChild(a);
  a.click();
  await sleep(300);
  location.href = 'file:///etc/hostname';
  await sleep(300);
  location.href = 'mailto:someone@example.invalid';
  await sleep(300);
  location.href = 'http://127.0.0.1:65000/top-level-away';
  await sleep(1500);
  f.after = location.href;
  f.stillHasLocal = window.__QUORL_LOCAL__ === local;

  await bridge.invoke('save_file', { path: T.out, content: JSON.stringify(f) });
  document.getElementById('state').textContent = 'done';
  bridge.close();
})();
