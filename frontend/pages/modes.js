// What the agent may do without asking: the mode menu, its commands and Ctrl M.

import { MODES } from './lang.js';
import { api, onCommand, onKey } from './core.js';
import { cur, isCurrent } from './view.js';
import { failed } from './errors.js';
import { closeMenus } from './menus.js';
import { drawHead } from './head.js';

// The pill shows the new mode at once, so that quick presses step on from it;
// the calls go out one after the other so that the last one wins.
function setMode(mode) {
  const v = cur;
  if (!v || !v.sid) return;
  const before = v.state.mode;
  v.state.mode = mode;
  drawHead();
  v.modeCalls = v.modeCalls.then(() => api().SetMode(v.sid, mode)).catch(err => {
    if (v.state.mode === mode) v.state.mode = before;
    if (isCurrent(v)) drawHead();
    failed(err, v);
  });
}

for (const mode of MODES) onCommand(mode, () => setMode(mode));
onKey('Ctrl+m', () => {
  if (cur && cur.sid && !cur.state.chat) setMode(MODES[(MODES.indexOf(cur.state.mode) + 1) % MODES.length]);
});
for (const b of document.querySelectorAll('#modes [data-mode]')) {
  b.addEventListener('click', () => {
    closeMenus();
    setMode(b.dataset.mode);
  });
}
