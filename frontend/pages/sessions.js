// The side bar's list of sessions (grouped by folder, chats by day), the two
// areas, and opening, starting, renaming and deleting sessions.

import { tx } from './lang.js';
import { $, button, el, icon } from './dom.js';
import { api, onCommand, onKey, onSession, onShow } from './core.js';
import { age, folderName } from './text.js';
import { area, cur, isCurrent, lastSid, views } from './view.js';
import { failed } from './errors.js';
import { ask, openRename } from './dialog.js';
import { call, show } from './show.js';
import { drawHead } from './head.js';
import { refreshProjects } from './projects.js';

const LIST_DELAY = 250;

// The newest list asked for wins; older answers are dropped.
let listNo = 0;
let listTimer = 0;
let lastList = [];

export function dayGroup(ms, now = new Date()) {
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (ms >= day) return 'Heute';
  if (ms >= day - 86400000) return 'Gestern';
  if (ms >= day - 7 * 86400000) return 'Letzte 7 Tage';
  return 'Älter';
}

export function reloadSoon() {
  clearTimeout(listTimer);
  listTimer = setTimeout(reloadSessions, LIST_DELAY);
}

export function reloadSessions() {
  refreshProjects();
  const no = ++listNo;
  const query = $('find').value;
  return api().ListSessions(query).then(list => {
    if (no !== listNo) return;
    lastList = Array.isArray(list) ? list : [];
    adoptTitles(lastList);
    drawSessions(query);
  }).catch(err => failed(err, null));
}

// A session gets its title from its first message; the list is where the page learns it.
function adoptTitles(list) {
  for (const s of list) {
    const v = views.get(s.id);
    if (!v || v.state.title || !s.title) continue;
    v.state.title = s.title;
    if (isCurrent(v)) drawHead();
  }
}

function drawDots(list) {
  for (const b of document.querySelectorAll('#areas [data-area]')) {
    const dot = b.querySelector('.dot');
    const other = b.dataset.area !== area();
    const mine = list.filter(s => !!s.chat === (b.dataset.area === 'chat'));
    dot.className = 'dot';
    dot.title = '';
    if (!other) continue;
    if (mine.some(s => s.waiting)) {
      dot.classList.add('wait');
      dot.title = tx('Wartet auf dich');
    } else if (mine.some(s => s.busy)) {
      dot.classList.add('work');
      dot.title = tx('Arbeitet');
    }
  }
}

function drawSessions(query) {
  const box = $('sessions');
  const chat = area() === 'chat';
  const searching = query.trim() !== '';
  drawDots(lastList);
  let list = lastList.filter(s => !!s.chat === chat && (searching || !s.archived));
  box.replaceChildren();
  if (!list.length) {
    box.appendChild(el('p', 'empty', searching ? tx('Nichts gefunden.') : chat ? tx('Noch keine Chats.') : tx('Noch keine Sitzungen.')));
    return;
  }
  if (!chat && !searching) list = list.filter(s => s.pinned).concat(list.filter(s => !s.pinned));
  if (searching) {
    for (const s of list) box.appendChild(sessionRow(s, true));
    return;
  }
  const groups = new Map();
  for (const s of list) {
    const key = chat ? dayGroup(Number(s.updated)) : String(s.folder || '').toLowerCase();
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(s);
  }
  for (const [key, members] of groups) {
    const group = el('div', 'group');
    const head = el('div', 'grouphead');
    if (chat) {
      head.appendChild(el('span', '', tx(key)));
    } else {
      const first = members[0];
      const name = first.project || folderName(first.folder);
      const label = el('span', '', name);
      label.title = first.folder;
      const plus = button('', 'mini icon', () => call(api().OpenProject(first.folder, true), true));
      plus.appendChild(icon('plus'));
      plus.title = tx('Neue Sitzung in {0}', name);
      plus.setAttribute('aria-label', plus.title);
      head.append(label, plus);
    }
    group.appendChild(head);
    for (const s of members) group.appendChild(sessionRow(s, false));
    box.appendChild(group);
  }
}

function sessionRow(s, searching) {
  const row = el('div', 'srow');
  if (cur && s.id === cur.sid) row.classList.add('current');
  const title = s.title || tx('Ohne Titel');
  const open = button('', 'sopen', () => openSession(s.id));
  open.appendChild(el('span', 'stitle', title));
  let line = '';
  if (s.waiting) line = tx('wartet auf dich');
  else if (s.busy) line = tx('arbeitet');
  else if (s.match) line = s.match;
  else if (searching && !s.chat) line = s.project || folderName(s.folder);
  if (line) open.appendChild(el('small', s.waiting ? 'sline wait' : 'sline', line));
  open.title = [title, s.folder, age(s.updated)].filter(Boolean).join('\n');
  const rename = button('✎', 'mini', () => renameSession(s.id, title));
  rename.title = tx('Umbenennen');
  rename.setAttribute('aria-label', rename.title);
  const del = button('✕', 'mini', () => deleteSession(s));
  del.title = tx('Löschen');
  del.setAttribute('aria-label', del.title);
  row.append(open, rename, del);
  return row;
}

export function openSession(sid) {
  return call(api().OpenSession(sid), !views.has(sid));
}

// Gives the session its new name everywhere it shows.
async function rename(sid, name) {
  try {
    await api().RenameSession(sid, name);
  } catch (err) {
    failed(err);
    return;
  }
  const v = views.get(sid);
  if (v) v.state.title = name;
  if (v && isCurrent(v)) drawHead();
  reloadSessions();
}

export function renameSession(sid, name) {
  openRename(name, '', text => {
    const clean = text.trim();
    if (clean) rename(sid, clean);
  });
}

async function deleteSession(s) {
  const title = s.title || tx('Ohne Titel');
  const yes = await ask(s.chat ? tx('Chat löschen?') : tx('Sitzung löschen?'),
    s.chat ? tx('„{0}“ wird gelöscht.', title)
      : tx('„{0}“ und ihre Sicherungen werden gelöscht. Deine Projektdateien bleiben, wie sie sind.', title),
    tx('Löschen'));
  if (!yes) return;
  try {
    const state = await api().DeleteSession(s.id);
    views.delete(s.id);
    show(state, true);
  } catch (err) {
    failed(err);
  }
}

function chooseArea(name) {
  if (name === area()) {
    $('input').focus();
    return;
  }
  const sid = lastSid[name];
  if (sid && views.has(sid)) openSession(sid);
  else call(name === 'chat' ? api().NewChat() : api().Home(), true);
}

function newSession() {
  if (!cur) return;
  if (cur.state.chat) {
    call(api().NewChat(), true);
    return;
  }
  if (!cur.sid) return;
  call(api().NewSession(cur.sid), true);
}

export function pickFolder() {
  call(api().PickFolder(), true);
}

onCommand('neu', () => newSession());
onCommand('chat', () => chooseArea('chat'));
onCommand('schmiede', () => chooseArea('schmiede'));
onCommand('name', (v, arg) => {
  if (arg) rename(v.sid, arg);
  else renameSession(v.sid, v.state.title || '');
});
onKey('Ctrl+n', newSession);
onKey('Ctrl+o', pickFolder);
onKey('Ctrl+b', () => chooseArea(area() === 'chat' ? 'schmiede' : 'chat'));
onKey('Ctrl+k', () => {
  $('find').focus();
  $('find').select();
});
onShow(() => reloadSessions());
onSession('done', () => reloadSessions());
for (const b of document.querySelectorAll('#areas [data-area]')) b.addEventListener('click', () => chooseArea(b.dataset.area));
$('btnNew').addEventListener('click', newSession);
$('btnFolder').addEventListener('click', pickFolder);
$('find').addEventListener('input', reloadSoon);
