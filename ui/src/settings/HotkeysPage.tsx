import { Fragment } from 'react';
import { isMac } from '../rpc/bridge';
import { HOTKEY_GROUPS, keyCaps } from '../base/hotkeys';

function Caps({ combo, mac }: { combo: string; mac: boolean }) {
  return (
    <span className="caps">
      {keyCaps(combo, mac).map((c, i) => <kbd key={i}>{c}</kbd>)}
    </span>
  );
}

export function HotkeysPage() {
  const mac = isMac();
  return (
    <div className="stack">
      {HOTKEY_GROUPS.map((g) => (
        <div key={g.title} className="block">
          <div className="block-title">{g.title}</div>
          <div className="keys">
            {g.keys.map((k) => (
              <div key={k.id} className="key-row">
                <div className="grow">
                  <div>{k.title}</div>
                  {k.note && <div className="muted small">{k.note}</div>}
                </div>
                <div className="key-combos">
                  <Caps combo={k.combo} mac={mac} />
                  {k.alt && (
                    <Fragment>
                      <span className="muted small">или</span>
                      <Caps combo={k.alt} mac={mac} />
                    </Fragment>
                  )}
                </div>
              </div>
            ))}
          </div>
        </div>
      ))}
      <div className="note">
        {mac
          ? 'Внутри терминала ⌘ отдан программе, а ⌃ уходит в оболочку — привычные ⌃C и ⌃D работают как всегда.'
          : 'Внутри терминала сочетания разбирает программа, но одиночные Ctrl+C и Ctrl+D уходят в оболочку.'}
      </div>
    </div>
  );
}
