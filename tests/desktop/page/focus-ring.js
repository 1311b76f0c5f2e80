// Runs inside the test build of the window, over the real front end: tells the test where the
// hosts' search field is, moves the focus to the "Новая сессия" button by script once the
// person clicked that field, and reports how the first item of the menu the Down key opens
// looks. config.js (written by the test) sets window.QUORL_TEST = {out, ready, focused}.
(() => {
  const T = window.QUORL_TEST;
  const bridge = window.__QUORL_DESKTOP__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const save = (path, content) => bridge.invoke('save_file', { path, content });

  const report = async (item) => {
    // Two frames: the styles of the new focus are in place.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const s = getComputedStyle(item);
    await save(T.out, JSON.stringify({
      item: (item.lastElementChild ?? item).textContent.trim(),
      input: document.documentElement.dataset.input ?? null,
      focusVisible: item.matches(':focus-visible'),
      boxShadow: s.boxShadow,
      outline: s.outlineStyle,
    }));
    bridge.close();
  };

  (async () => {
    let search = null;
    let button = null;
    for (let i = 0; i < 600 && !(search && button); i++) {
      await sleep(100);
      search = document.querySelector('.search-input');
      button = document.querySelector('button.newtab');
    }
    if (!search || !button) return;
    search.addEventListener('mousedown', () => {
      setTimeout(async () => {
        button.focus();
        await save(T.focused, 'focused');
      }, 200);
    }, { once: true });
    document.addEventListener('focusin', (e) => {
      if (e.target instanceof HTMLElement && e.target.closest('[role="menu"]')) void report(e.target);
    });
    const r = search.getBoundingClientRect();
    const dpr = window.devicePixelRatio;
    await save(T.ready, JSON.stringify({ x: Math.round((r.left + 20) * dpr), y: Math.round((r.top + r.height / 2) * dpr) }));
  })();
})();
