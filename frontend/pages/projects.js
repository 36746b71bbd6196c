// All project folders at a glance: open one, pin, rename, show in the file
// manager, archive.

import { tx } from './lang.js';
import { $, button, el, icon } from './dom.js';
import { api, onCommand, onKey } from './core.js';
import { age, folderName } from './text.js';
import { cur } from './view.js';
import { failed } from './errors.js';
import { dlgFrame, openModal, openRename } from './dialog.js';
import { show } from './show.js';
import { drawHead } from './head.js';
import { pickFolder, reloadSessions } from './sessions.js';
import { openNewProject } from './newproject.js';

const LIST_DELAY = 250;

// The projects, whether the archive is shown, and the newest load asked for.
const projectsView = { list: [], archive: false, timer: 0, no: 0 };

function projectsDialog() {
  return $('projects');
}

export function openProjects() {
  const dlg = projectsDialog();
  projectsView.archive = false;
  const form = dlgFrame(dlg, tx('Projekte'));
  form.classList.add('projdlg');
  const search = el('input', 'projsearch');
  search.type = 'search';
  search.placeholder = tx('Projekte durchsuchen');
  search.setAttribute('aria-label', search.placeholder);
  search.addEventListener('input', drawProjects);
  search.addEventListener('keydown', e => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const first = dlg.querySelector('.popen:not(:disabled)');
    if (first) first.click();
  });
  const archive = button('', 'mini projarchive', () => {
    projectsView.archive = !projectsView.archive;
    drawProjects();
  });
  const head = el('div', 'row');
  head.append(search, archive);
  const list = el('div', 'projlist');
  const error = el('p', 'error projerror');
  error.setAttribute('role', 'alert');
  const row = el('div', 'row');
  const folder = button(tx('Ordner öffnen'), '', () => { dlg.close(); pickFolder(); });
  folder.prepend(icon('folder'));
  const fresh = button(tx('Neues Projekt'), 'primary', () => { dlg.close(); openNewProject(); });
  fresh.prepend(icon('plus'));
  row.append(folder, fresh, el('span', 'grow'), button(tx('Schließen'), '', () => dlg.close()));
  form.append(head, list, error, row);
  drawProjects();
  openModal(dlg, search);
  loadProjects();
}

function loadProjects() {
  const no = ++projectsView.no;
  return api().Projects().then(list => {
    if (no !== projectsView.no) return;
    projectsView.list = Array.isArray(list) ? list : [];
    drawProjects();
  }).catch(err => {
    if (no !== projectsView.no) return;
    failed(err, projectsDialog().querySelector('.projerror'));
  });
}

// Called by every reload of the session list.
export function refreshProjects() {
  if (!projectsDialog().open) return;
  clearTimeout(projectsView.timer);
  projectsView.timer = setTimeout(loadProjects, LIST_DELAY);
}

function projectFacts(p) {
  const n = Number(p.sessions) || 0;
  const facts = [n === 1 ? tx('1 Sitzung') : n ? tx('{0} Sitzungen', n) : tx('Noch keine Sitzung')];
  if (p.git) facts.push(tx('mit Versionen'));
  if (p.updated) facts.push(age(p.updated));
  return facts.join(', ');
}

function drawProjects() {
  const dlg = projectsDialog();
  const box = dlg.querySelector('.projlist');
  if (!box) return;
  const all = projectsView.list;
  const archived = all.filter(p => p.archived).length;
  if (!archived) projectsView.archive = false;
  const archiveButton = dlg.querySelector('.projarchive');
  archiveButton.hidden = !archived;
  archiveButton.textContent = projectsView.archive ? tx('Zurück zu allen Projekten') : tx('Archiv ({0})', archived);
  const query = dlg.querySelector('.projsearch').value.trim().toLowerCase();
  const shown = all.filter(p => !!p.archived === projectsView.archive &&
    (String(p.name || '') + '\n' + String(p.folder || '')).toLowerCase().includes(query));
  const active = document.activeElement;
  const focusKey = active && box.contains(active) ? active.dataset.key : '';
  box.replaceChildren();
  if (!shown.length) {
    box.appendChild(el('p', 'muted', query ? tx('Nichts gefunden.') : tx('Noch keine Projekte. Leg eins an oder öffne einen Ordner.')));
  }
  for (const p of shown) box.appendChild(projectRow(p));
  if (focusKey) {
    const again = [...box.querySelectorAll('[data-key]')].find(node => node.dataset.key === focusKey);
    if (again && !again.disabled) again.focus();
  }
}

function projectRow(p) {
  const name = p.name || folderName(p.folder);
  const row = el('div', 'prow');
  const open = button('', 'popen', () => projectCall(api().OpenProject(p.folder, false), true));
  open.dataset.key = 'open\n' + p.folder;
  open.disabled = !!p.missing;
  open.title = p.folder;
  const top = el('span', 'ptop');
  top.append(icon('folder'), el('b', 'pname', name));
  const state = p.missing ? tx('Ordner fehlt') : p.waiting ? tx('wartet auf dich') : p.busy ? tx('arbeitet') : '';
  if (state) top.appendChild(el('span', p.missing ? 'pstate bad' : 'pstate', state));
  open.append(top, el('small', 'pfolder', p.folder), el('small', 'muted', projectFacts(p)));
  row.appendChild(open);
  const tools = el('div', 'ptools');
  const tool = (key, label, symbol, action) => {
    const b = button('', 'icon mini', action);
    b.appendChild(icon(symbol));
    b.title = label;
    b.setAttribute('aria-label', label + ': ' + name);
    b.dataset.key = key + '\n' + p.folder;
    tools.appendChild(b);
    return b;
  };
  if (p.archived) {
    tool('unarchive', tx('Zurückholen'), 'undo', () => projectTool(api().ArchiveProject(p.folder, false)));
  } else {
    if (!p.missing) tool('new', tx('Neue Sitzung'), 'plus', () => projectCall(api().OpenProject(p.folder, true), true));
    const pin = tool('pin', p.pinned ? tx('Nicht mehr anheften') : tx('Oben anheften'), 'pin',
      () => projectTool(api().PinProject(p.folder, !p.pinned)));
    pin.setAttribute('aria-pressed', String(!!p.pinned));
    tool('rename', tx('Umbenennen'), 'pen', () => renameProject(p, name));
    if (!p.missing) tool('show', tx('Im Dateimanager zeigen'), 'folder', () => projectTool(api().ShowFolder(p.folder)));
    tool('archive', tx('Ins Archiv. Dateien und Sitzungen bleiben erhalten.'), 'archive',
      () => projectTool(api().ArchiveProject(p.folder, true)));
  }
  row.appendChild(tools);
  return row;
}

async function projectCall(promise, fresh) {
  const dlg = projectsDialog();
  try {
    const state = await promise;
    dlg.close();
    show(state, fresh);
  } catch (err) {
    failed(err, dlg.querySelector('.projerror'));
  }
}

async function projectTool(promise) {
  const error = projectsDialog().querySelector('.projerror');
  error.textContent = '';
  try {
    await promise;
  } catch (err) {
    failed(err, error);
  }
  await loadProjects();
  reloadSessions();
}

function sameFolder(a, b) {
  const clean = f => String(f || '').replace(/[\\/]+$/, '').toLowerCase();
  return clean(a) === clean(b);
}

function renameProject(p, name) {
  openRename(name, tx('Projekt umbenennen'), text => {
    const clean = text.trim();
    if (!clean) return;
    projectTool(api().RenameProject(p.folder, clean).then(() => {
      if (cur && !cur.state.chat && sameFolder(cur.state.folder, p.folder)) {
        cur.state.project = clean;
        drawHead();
      }
    }));
  });
}

onCommand('projekte', () => openProjects());
onKey('Ctrl+p', openProjects);
$('btnProjects').addEventListener('click', openProjects);
