// AI Horde, a free network of volunteers: the warning that belongs to it, its
// profile, and its list of models to choose from.

import { tx } from './lang.js';
import { button, el } from './dom.js';
import { api } from './core.js';
import { failed } from './errors.js';

// The Horde's address, learnt once, to tell its profile from an own server.
let hordeBase = '';

export function isHorde(p) {
  if (!p || p.account || !hordeBase) return false;
  try {
    return new URL(String(p.base_url || '')).host.toLowerCase() === new URL(hordeBase).host.toLowerCase();
  } catch {
    return false;
  }
}

export async function learnHorde() {
  if (hordeBase) return;
  try {
    hordeBase = String((await api().HordeProfile()).base_url || '');
  } catch (err) {
    // Without it a Horde profile shows as an own server, which still works.
    failed(err, null);
  }
}


// A profile as the backend takes it: without the page's own marks.
export function profileForBackend(p) {
  const copy = Object.assign({}, p);
  delete copy.fresh;
  return copy;
}


export function hordeWarning() {
  const box = el('div', 'warnbox');
  box.appendChild(el('p', '', tx('AI Horde ist ein freies Netz von Freiwilligen und gehört nicht zu varnix. Die Modelle laufen auf den Rechnern fremder Leute, die deine Nachrichten und deinen Code lesen können. Nimm es nicht für Passwörter, Kundendaten oder Vertrauliches.')));
  box.appendChild(el('p', 'muted small', tx('Ohne Schlüssel geht es mit kurzen Aufträgen und etwas Wartezeit. Mit einem kostenlosen Schlüssel sammelst du „Kudos“ und bist früher dran.')));
  const row = el('div', 'row');
  for (const [page, label] of [['', 'Website'], ['privacy', 'Datenschutz'], ['terms', 'Nutzungsbedingungen'], ['register', 'Schlüssel holen']]) {
    row.appendChild(button(tx(label), 'mini', () => api().HordeSite(page).catch(err => failed(err, null))));
  }
  box.appendChild(row);
  return box;
}

function lastPart(id) {
  const parts = String(id).split('/');
  return parts[parts.length - 1];
}

export function hordePicker(p, f) {
  const box = el('div', 'hordepicker');
  const head = el('div', 'row');
  head.appendChild(el('span', 'fieldname', tx('Modell')));
  const reload = button(tx('Neu laden'), 'mini', () => loadHorde(p, f, list, reload));
  head.appendChild(reload);
  const list = el('div', 'hordelist');
  list.setAttribute('role', 'radiogroup');
  list.setAttribute('aria-label', tx('Modell'));
  box.append(head, list);
  setTimeout(() => loadHorde(p, f, list, reload), 0);
  return box;
}

async function loadHorde(p, f, list, reload) {
  list.replaceChildren(el('p', 'muted', tx('Lade Modelle …')));
  reload.disabled = true;
  let models;
  try {
    models = await api().HordeModels(profileForBackend(Object.assign({}, p, { api_key: f.key.value.trim() })));
  } catch (err) {
    reload.disabled = false;
    const text = failed(err, null);
    if (list.isConnected) list.replaceChildren(el('p', 'error', text));
    return;
  }
  reload.disabled = false;
  if (!list.isConnected) return;
  models = Array.isArray(models) ? models : [];
  list.replaceChildren();
  if (!models.length) {
    list.appendChild(el('p', 'muted', tx('Gerade bietet niemand ein passendes Modell an. Versuch es später noch einmal.')));
    return;
  }
  if (p.fresh && !models.some(m => m.id === p.model)) p.model = models[0].id;
  delete p.fresh;
  const items = models.slice();
  if (p.model && !models.some(m => m.id === p.model)) {
    items.unshift({ id: p.model, name: lastPart(p.model), text: tx('Gerade nicht online') });
  }
  const name = 'horde' + Date.now();
  let chosen = null;
  for (const m of items) {
    const label = el('label', 'qopt');
    label.title = m.id;
    const radio = el('input');
    radio.type = 'radio';
    radio.name = name;
    radio.value = m.id;
    radio.checked = m.id === p.model;
    radio.addEventListener('change', () => { if (radio.checked) p.model = m.id; });
    const words = el('span', 'qtext');
    words.appendChild(el('span', '', m.name || m.id));
    if (m.text) words.appendChild(el('small', '', m.text));
    label.append(radio, words);
    list.appendChild(label);
    if (radio.checked) chosen = label;
  }
  if (chosen && chosen.scrollIntoView) chosen.scrollIntoView({ block: 'nearest' });
}
