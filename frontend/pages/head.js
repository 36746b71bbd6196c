// The header and what follows the shown view's state: its title and folder,
// the area buttons, the server choice, the mode pill, and which controls the
// view allows while the agent works.

import { MODE_NAMES, tx } from './lang.js';
import { $, el, icon } from './dom.js';
import { api, onShow } from './core.js';
import { folderName } from './text.js';
import { area, busy, cur } from './view.js';
import { drawModel } from './models.js';
import { call } from './show.js';
import { renameSession } from './sessions.js';

const MODE_ICONS = { fragen: 'hand', auto: 'pen', plan: 'plan' };

export function drawHead() {
  const v = cur;
  if (!v) return;
  const s = v.state;
  const chat = !!s.chat;
  $('btnNew').querySelector('span').textContent = chat ? tx('Neuer Chat') : tx('Neue Sitzung');
  $('btnFolder').hidden = chat;
  $('btnProjects').hidden = chat;
  $('panelTabs').hidden = chat;
  $('find').placeholder = chat ? tx('Chats durchsuchen') : tx('Sitzungen durchsuchen');
  $('input').placeholder = chat ? tx('Schreib etwas') : tx('Was soll ich bauen oder ändern?');
  $('tip').textContent = s.title || s.items === null ? '' :
    chat ? tx('Tipp / für Befehle') : tx('Tipp @ für Dateien und / für Befehle');
  const title = $('title');
  title.textContent = s.title || (chat ? tx('Neuer Chat') : s.folder ? tx('Neue Sitzung') : tx('Kein Projekt'));
  title.disabled = !s.title;
  const folder = $('folder');
  folder.textContent = chat ? '' : s.project || folderName(s.folder);
  folder.title = chat ? '' : s.folder || '';
  for (const b of document.querySelectorAll('#areas [data-area]')) {
    b.setAttribute('aria-pressed', String(b.dataset.area === area()));
  }
  const profiles = Array.isArray(s.profiles) ? s.profiles : [];
  const select = $('profile');
  select.replaceChildren();
  for (const name of profiles) {
    const option = el('option', '', tx(name));
    option.value = name;
    option.selected = name === s.profile;
    select.appendChild(option);
  }
  $('profileRow').hidden = profiles.length < 2;
  const mode = MODE_NAMES[s.mode] ? s.mode : 'fragen';
  for (const b of document.querySelectorAll('#modes [data-mode]')) {
    b.setAttribute('aria-checked', String(b.dataset.mode === mode));
  }
  const pill = $('btnMode');
  pill.replaceChildren(icon(MODE_ICONS[mode]), el('span', '', tx(MODE_NAMES[mode])));
  pill.classList.toggle('hot', mode === 'auto');
  drawModel();
}

export function drawBusy() {
  const v = cur;
  if (!v) return;
  const working = busy(v);
  const sid = !!v.sid;
  $('btnStop').hidden = !working;
  const send = $('btnSend');
  send.title = working ? tx('Danach senden') : tx('Senden (Enter)');
  $('composer').hidden = !sid;
  for (const id of ['btnAttach', 'btnSend', 'input']) $(id).disabled = !sid;
  $('btnNew').disabled = !sid && !v.state.chat;
  $('modelDrop').hidden = !sid;
  for (const b of $('panelTabs').querySelectorAll('button')) b.disabled = !sid;
  $('profile').disabled = working;
  $('modeDrop').hidden = !sid || !!v.state.chat;
  drawModel();
}

onShow(() => {
  drawHead();
  drawBusy();
});
$('title').addEventListener('click', () => {
  if (cur && cur.sid && cur.state.title) renameSession(cur.sid, cur.state.title);
});
$('profile').addEventListener('change', () => {
  if (cur) call(api().SetProfile(cur.sid, $('profile').value), false);
});
