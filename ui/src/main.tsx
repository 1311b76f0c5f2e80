import { createRoot } from 'react-dom/client';
import '@fontsource/ibm-plex-sans/cyrillic-400.css';
import '@fontsource/ibm-plex-sans/cyrillic-500.css';
import '@fontsource/ibm-plex-sans/cyrillic-600.css';
import '@fontsource/ibm-plex-sans/latin-400.css';
import '@fontsource/ibm-plex-sans/latin-500.css';
import '@fontsource/ibm-plex-sans/latin-600.css';
import '@fontsource/ibm-plex-mono/cyrillic-400.css';
import '@fontsource/ibm-plex-mono/latin-400.css';
import '@fontsource/ibm-plex-mono/cyrillic-500.css';
import '@fontsource/ibm-plex-mono/latin-500.css';
import iconFontUrl from 'material-symbols/material-symbols-rounded.woff2?url';
import './styles/themes.css';
import './styles/base.css';
import './styles/frame.css';
import { applyPrefs, prefs } from './prefs/prefs';
import { app } from './store';
import './areas';
import { App } from './App';
import { installInputModality } from './base';

// Theme and font size go on the root before anything is drawn, so the page never flashes the
// default theme.
applyPrefs();
prefs.subscribe(() => applyPrefs());

// The focus ring follows the keys, also where a script moved the focus in answer to one.
installInputModality();

// The page has its own menus; the browser's would offer reload and inspect.
window.addEventListener('contextmenu', (ev) => ev.preventDefault());

void app.boot();

createRoot(document.getElementById('root') as HTMLElement).render(<App />);

// The icon font is over 5 MB: decoding it before the first frame holds the whole page back. It
// loads once the page has drawn; until then icons stay hidden (never their ligature names).
function loadIconFont() {
  const ready = () => document.documentElement.classList.add('icons-ready');
  if (typeof FontFace === 'undefined') return ready();
  const face = new FontFace('Material Symbols Rounded', `url(${iconFontUrl}) format("woff2")`, {
    weight: '100 700',
    display: 'block',
  });
  document.fonts.add(face);
  face.load().then(ready, ready);
}
requestAnimationFrame(() => setTimeout(loadIconFont, 0));
