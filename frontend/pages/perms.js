// The cards that wait for the user: a permission for a tool call, or the
// agent's questions with their options.

import { core, tx } from './lang.js';
import { $, button, commandBlock, el, htmlBlock, icon } from './dom.js';
import { diffBox } from './diff.js';
import { api, onSession } from './core.js';
import { str } from './text.js';
import { isCurrent } from './view.js';
import { add, hideBusy, showBusy } from './log.js';
import { failed } from './errors.js';
import { notify } from './notify.js';
import { reloadSoon } from './sessions.js';

const ALWAYS = {
  page: ['Seiten immer prüfen', 'In dieser Sitzung Seiten des Projekts ohne weitere Frage prüfen'],
  plugin: ['Dieses Plugin immer', 'Dieses Plugin in dieser Sitzung nicht mehr fragen, solange sich sein Code nicht ändert'],
  write: ['Alle Änderungen erlauben', 'Dateien in dieser Sitzung ohne weitere Frage ändern'],
  web: ['{0} immer erlauben', 'Diese Adresse in dieser Sitzung ohne weitere Frage lesen'],
  search: ['Websuche immer erlauben', 'In dieser Sitzung ohne weitere Frage suchen'],
  mcp: ['Dieses Werkzeug immer', 'Dieses Werkzeug dieses Servers in dieser Sitzung ohne weitere Frage nutzen'],
  'mcp-start': ['Für diesen Ordner immer', 'Merkt sich die Erlaubnis für diesen Ordner; in den Einstellungen zurücknehmbar'],
};

// Numbers the radio groups of the question cards.
let questionNo = 0;

export function removePerms(v) {
  for (const card of v.chat.querySelectorAll('.perm')) card.remove();
}

function answered(v, card, id, how, hint) {
  card.remove();
  api().Answer(id, how, hint).catch(err => failed(err, v));
  showBusy(v);
  if (isCurrent(v)) $('input').focus();
  reloadSoon();
}

export function permCard(v, p) {
  if (p.kind === 'question') return questionCard(v, p);
  const card = el('div', 'perm');
  card.dataset.id = p.id;
  const title = el('div', 'permtitle', core(p.title));
  title.prepend(icon('hand'));
  card.appendChild(title);
  // A link inside the project leads the change elsewhere: say where it lands.
  for (const to of Array.isArray(p.redirects) ? p.redirects : []) {
    card.appendChild(el('p', 'permlink', tx('Verknüpfung: {0} → {1}', str(to && to.path), str(to && to.landed))));
  }
  const kind = String(p.kind || '');
  const command = str(p.command);
  if (kind === 'extension') {
    card.appendChild(el('p', '', command));
    card.appendChild(htmlBlock(diffBox(str(p.old), str(p.new), str(p.path), 2000)));
  } else if (kind === 'plugin') {
    card.appendChild(commandBlock(command));
    const code = el('details', 'code');
    code.appendChild(el('summary', '', tx('Code ansehen')));
    code.appendChild(htmlBlock(diffBox('', str(p.new), str(p.path), 2000)));
    card.appendChild(code);
  } else if (['command', 'web', 'search', 'page', 'mcp-start'].includes(kind)) {
    card.appendChild(commandBlock(command));
  } else if (kind === 'mcp') {
    card.appendChild(el('p', 'permserver', tx('Server {0} · Werkzeug {1}', str(p.host), command)));
    card.appendChild(el('pre', 'plain', str(p.new)));
  } else if (kind === 'commit') {
    card.appendChild(commandBlock(command));
    card.appendChild(el('pre', 'plain', str(p.new)));
  } else if (kind === 'delete') {
    card.appendChild(str(p.old) ? htmlBlock(diffBox(str(p.old), '', str(p.path), 60)) : el('p', 'muted', tx('Keine Vorschau möglich.')));
  } else if (kind !== 'move') {
    card.appendChild(htmlBlock(diffBox(str(p.old), str(p.new), str(p.path), 500)));
  }
  const row = el('div', 'permacts');
  const field = el('input', 'permhint');
  field.type = 'text';
  field.placeholder = tx('Ablehnen und sagen, was stattdessen');
  const answer = (how, hint = '') => answered(v, card, p.id, how, hint);
  row.appendChild(button(tx('Erlauben'), 'primary', () => answer('ja')));
  if (!p.noAlways) {
    if (kind === 'command') {
      const same = button(tx('Diesen Befehl immer'), '', () => answer('gleich'));
      same.title = tx('Genau diesen Befehl in dieser Sitzung nicht mehr fragen');
      const all = button(tx('Alle Befehle erlauben'), '', () => answer('immer'));
      all.title = tx('Gilt für diese Sitzung, bis du die App schließt');
      row.append(same, all);
    } else {
      const [label, tip] = ALWAYS[kind] || ALWAYS.write;
      const always = button(tx(label, str(p.host)), '', () => answer('immer'));
      always.title = tx(tip);
      row.appendChild(always);
    }
  }
  row.appendChild(button(tx('Ablehnen'), '', () => answer('nein', field.value)));
  field.addEventListener('keydown', e => {
    if (e.key === 'Enter' && field.value.trim() !== '') {
      e.preventDefault();
      answer('nein', field.value);
    }
  });
  row.appendChild(field);
  card.appendChild(row);
  return card;
}

function questionCard(v, p) {
  const card = el('div', 'perm question');
  card.dataset.id = p.id;
  const questions = Array.isArray(p.questions) ? p.questions : [];
  const head = el('div', 'permtitle', tx(questions.length > 1 ? 'Kurz gefragt, bevor es weitergeht' : 'Kurz gefragt'));
  head.prepend(icon('question'));
  card.appendChild(head);
  const groups = [];
  for (const q of questions) {
    const group = el('fieldset', 'qgroup');
    const options = Array.isArray(q.options) ? q.options : [];
    group.appendChild(el('legend', '', q.multi ? tx('{0} (mehrere möglich)', str(q.text)) : str(q.text)));
    const name = 'q' + ++questionNo;
    const boxes = [];
    for (const o of options) {
      const label = el('label', 'qopt');
      const box = el('input');
      box.type = q.multi ? 'checkbox' : 'radio';
      box.name = name;
      box.value = str(o.label);
      const words = el('span', 'qtext');
      words.appendChild(el('span', '', str(o.label)));
      if (str(o.text)) words.appendChild(el('small', '', o.text));
      label.append(box, words);
      group.appendChild(label);
      boxes.push(box);
    }
    const free = el('input', 'qfree');
    free.type = 'text';
    free.placeholder = options.length ? tx('Oder eigene Antwort') : tx('Deine Antwort');
    group.appendChild(free);
    if (!q.multi) {
      for (const box of boxes) box.addEventListener('change', () => { if (box.checked) free.value = ''; });
      free.addEventListener('input', () => { for (const box of boxes) box.checked = false; });
    }
    groups.push({ boxes, free });
    card.appendChild(group);
  }
  const row = el('div', 'permacts');
  const none = el('span', 'qnone');
  row.appendChild(button(tx('Antworten'), 'primary', () => {
    const answers = groups.map(g => {
      const parts = g.boxes.filter(b => b.checked).map(b => b.value);
      if (g.free.value.trim()) parts.push(g.free.value.trim());
      return parts.join(', ');
    });
    if (!answers.some(a => a !== '')) {
      none.textContent = tx('Noch nichts ausgewählt.');
      return;
    }
    answered(v, card, p.id, 'ja', JSON.stringify(answers));
  }));
  row.appendChild(button(tx('Entscheide du'), '', () => answered(v, card, p.id, 'nein', '')));
  row.appendChild(none);
  card.appendChild(row);
  return card;
}

onSession('perm', (v, p) => {
  hideBusy(v);
  add(v, permCard(v, p), true);
  const questions = Array.isArray(p.questions) ? p.questions : [];
  if (p.kind === 'question' && questions.length) notify(v, tx('Hat eine Frage an dich: {0}', str(questions[0].text)));
  else notify(v, tx('Wartet auf deine Erlaubnis: {0}', core(p.title)));
  reloadSoon();
});
