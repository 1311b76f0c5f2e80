import { useSelector } from '../store/store';
import { prefs, setTermSize, setTheme, TERM_SIZE_MAX, TERM_SIZE_MIN } from '../prefs/prefs';
import { FAMILIES, THEMES } from '../prefs/themes';
import { Field, Icon, radioTabIndex, useListKeys } from '../base';

export function LookPage() {
  const theme = useSelector(prefs, (p) => p.theme);
  const size = useSelector(prefs, (p) => p.termSize);
  const gridKeys = useListKeys({ orientation: 'both' });
  return (
    <div className="stack">
      {FAMILIES.map((f) => {
        const family = THEMES.filter((t) => t.family === f.id);
        const chosenHere = family.some((t) => t.id === theme);
        return (
          <div key={f.id} className="block">
            <div className="block-title">{f.caption}</div>
            {/* One Tab stop per family (the chosen card, else the first); the arrows go over the
                cards, so Tab reaches the font size without passing every theme. */}
            <div className="theme-grid" onKeyDown={gridKeys}>
              {family.map((t, i) => (
                <button
                  key={t.id}
                  type="button"
                  className={`theme-card${t.id === theme ? ' chosen' : ''}`}
                  aria-pressed={t.id === theme}
                  tabIndex={radioTabIndex(t.id === theme, i === 0, chosenHere)}
                  data-theme-id={t.id}
                  onClick={() => setTheme(t.id)}
                >
                  <div className="theme-preview" style={{ background: t.bg }}>
                    <div className="theme-term" style={{ background: t.tbg, color: t.tink }}>
                      <span style={{ color: t.swatches[2] }}>$</span> ssh web-01
                    </div>
                    <span className="theme-accent" style={{ background: t.brand }} />
                  </div>
                  <div className="theme-name">
                    <Icon name={t.icon} fill={t.id === theme} />
                    <span>{t.name}</span>
                    {t.id === theme && <Icon name="check_circle" fill className="theme-check" />}
                  </div>
                  <div className="swatches">
                    {t.swatches.map((c, i) => <span key={i} style={{ background: c }} />)}
                  </div>
                </button>
              ))}
            </div>
          </div>
        );
      })}
      <div className="block">
        <div className="block-title">Терминал</div>
        <Field label={`Размер шрифта — ${size} px`}>
          <input
            type="range"
            className="slider"
            min={TERM_SIZE_MIN}
            max={TERM_SIZE_MAX}
            step={1}
            value={size}
            onChange={(e) => setTermSize(Number(e.target.value))}
          />
        </Field>
        <div className="term-sample mono">root@web-01:~# uptime</div>
      </div>
    </div>
  );
}
