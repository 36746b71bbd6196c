// The skills and plugins manager: what the AI may load or call beyond its own
// tools, where it is stored, and deleting it.

import { tx } from './lang.js';
import { $, button, el } from './dom.js';
import { highlight } from './highlight.js';
import { api, onCommand } from './core.js';
import { str } from './text.js';
import { cur } from './view.js';
import { note } from './log.js';
import { failed } from './errors.js';
import { ask, dlgFrame, openModal } from './dialog.js';
import { closeMenus } from './menus.js';

async function openExtend() {
  const v = cur;
  if (!v || !v.sid || v.state.chat) {
    note(v, tx('Erst einen Projektordner öffnen.'));
    return;
  }
  let ext;
  try {
    ext = await api().Extensions(v.sid);
  } catch (err) {
    failed(err, v);
    return;
  }
  drawExtend(v, ext || {});
  const dlg = $('extend');
  openModal(dlg, dlg.querySelector('.dlgclose'));
}

function startBuilding(text) {
  $('extend').close();
  const input = $('input');
  input.value = text;
  input.focus();
  input.setSelectionRange(text.length, text.length);
}

function extCard(v, kind, item) {
  const card = el('details', 'extcard');
  const head = el('summary');
  head.appendChild(el('b', '', kind === 'skills' ? '/' + item.name : item.name));
  head.appendChild(el('span', 'extdesc', str(item.description)));
  head.appendChild(el('span', 'tag', item.project ? tx('Projekt') : tx('überall')));
  card.appendChild(head);
  card.addEventListener('toggle', () => {
    if (!card.open || card.querySelector('.extbody')) return;
    const body = el('div', 'extbody');
    if (kind === 'skills') {
      body.appendChild(el('pre', 'plain', str(item.text)));
    } else {
      const pre = el('pre', 'plain code');
      const code = el('code');
      code.innerHTML = highlight(str(item.code), ['js', 'python', 'powershell'].includes(item.language) ? item.language : 'js');
      pre.appendChild(code);
      body.appendChild(pre);
    }
    const del = button(tx('Löschen'), 'mini danger', () => deleteExtension(v, kind, item));
    body.appendChild(del);
    card.appendChild(body);
  });
  return card;
}

function extSection(v, kind, list) {
  const part = el('section', 'extpart');
  const head = el('div', 'row');
  head.appendChild(el('h3', '', kind === 'skills' ? tx('Skills') : tx('Plugins')));
  head.appendChild(el('span', 'grow'));
  head.appendChild(button(kind === 'skills' ? tx('Skill bauen lassen') : tx('Plugin bauen lassen'), 'mini',
    () => startBuilding(kind === 'skills' ? tx('Bau mir einen Skill, der ') : tx('Bau mir ein Plugin, das '))));
  part.appendChild(head);
  part.appendChild(el('p', 'muted small', kind === 'skills'
    ? tx('Anleitungen, an die sich die KI hält. Aufrufen mit /name oder sie nimmt sie von selbst.')
    : tx('Eigene Werkzeuge aus kleinem Programmcode. Vor dem Ausführen wirst du gefragt.')));
  if (!list.length) part.appendChild(el('p', 'muted', tx('Noch keine.')));
  for (const item of list) part.appendChild(extCard(v, kind, item));
  return part;
}

function drawExtend(v, ext) {
  const dlg = $('extend');
  const form = dlgFrame(dlg, tx('Skills und Plugins'));
  form.classList.add('extdlg');
  form.appendChild(extSection(v, 'skills', Array.isArray(ext.skills) ? ext.skills : []));
  form.appendChild(extSection(v, 'plugins', Array.isArray(ext.plugins) ? ext.plugins : []));
  for (const line of Array.isArray(ext.notes) ? ext.notes : []) form.appendChild(el('p', 'warn small', str(line)));
  form.appendChild(el('p', 'muted small', tx('Gespeichert in {0} oder im Projekt unter .varnix. Fertige Skills im Format SKILL.md kannst du dort auch selbst hineinlegen.', str(ext.folder))));
  const row = el('div', 'row');
  row.appendChild(button(tx('Schließen'), 'dlgclose', () => dlg.close()));
  form.appendChild(row);
}

async function deleteExtension(v, kind, item) {
  const yes = await ask(tx('{0} löschen?', kind === 'skills' ? '/' + item.name : item.name),
    kind === 'skills' ? tx('Die KI hält sich dann nicht mehr an diese Anleitung.') : tx('Die KI kann dieses Werkzeug dann nicht mehr benutzen.'),
    tx('Löschen'));
  if (!yes) return;
  try {
    await api().DeleteExtension(v.sid, kind, item.name, !!item.project);
    const ext = await api().Extensions(v.sid);
    if ($('extend').open) drawExtend(v, ext || {});
  } catch (err) {
    failed(err, v);
  }
}

onCommand('skills', () => openExtend());
$('btnExtend').addEventListener('click', () => {
  closeMenus();
  openExtend();
});
