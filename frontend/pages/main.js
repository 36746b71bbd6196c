// The page's start: every feature registers itself on import; then the
// backend's state is shown and kept fresh.

import './translate.js';
import { setLang } from './lang.js';
import { $ } from './dom.js';
import { api, shell } from './core.js';
import { cur } from './view.js';
import { failed } from './errors.js';
import { call, show } from './show.js';
import { ping } from './status.js';
import { openWelcome } from './welcome.js';
import { watchUpdates } from './update.js';
import './dialog.js';
import './chat_box.js';
import './stream.js';
import './tools.js';
import './perms.js';
import './turns.js';
import './head.js';
import './modes.js';
import './models.js';
import './plan.js';
import './menus.js';
import './sessions.js';
import './keys.js';
import './window.js';
import './composer.js';
import './suggest.js';
import './send.js';
import './attach.js';
import './session_commands.js';
import './panel.js';
import './files.js';
import './changes.js';
import './background.js';
import './preview.js';
import './versions.js';
import './extend.js';
import './projects.js';
import './newproject.js';
import './settings.js';
import './signin.js';
import './account.js';
import './undo.js';
import './help.js';
import './learned.js';

const PING_EVERY = 20000;

function rememberedArea() {
  try {
    return localStorage.getItem('area') || '';
  } catch {
    return '';
  }
}

async function startPage() {
  // A page that lost its event stream may have missed events: it draws the
  // shown session afresh once the stream is back.
  let connections = 0;
  shell().EventsOn('shell:connected', () => {
    if (++connections > 1 && cur) api().GetState().then(state => show(state, true)).catch(err => failed(err));
  });
  const remembered = rememberedArea();
  let state;
  try {
    state = await api().GetState();
  } catch (err) {
    $('status').classList.add('bad');
    failed(err, $('status').querySelector('span'));
    return;
  }
  if (setLang(state.lang)) {
    location.reload();
    return;
  }
  if (!state.welcomed) openWelcome();
  show(state, true);
  if (remembered === 'chat' && !state.sessionId) await call(api().NewChat(), true);
  ping();
  setInterval(ping, PING_EVERY);
  watchUpdates();
}

startPage();
