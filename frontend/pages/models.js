// The model menu: the models the server offers and how long the model thinks.

import { tx } from './lang.js';
import { $, button, el } from './dom.js';
import { api, onCommand } from './core.js';
import { str } from './text.js';
import { busy, cur, isCurrent } from './view.js';
import { failed } from './errors.js';
import { toggleMenu } from './menus.js';
import { call } from './show.js';

const THINKS = [
  { value: 'none', name: 'Aus', text: 'Antwortet sofort. Gut für kleine Fragen.' },
  { value: 'low', name: 'Kurz', text: 'Überlegt kurz. Gut für einfache Änderungen.' },
  { value: 'medium', name: 'Mittel', text: 'Guter Mittelweg für den Alltag.' },
  { value: '', name: 'Gründlich', text: 'Denkt so lange nach, wie es braucht. Für schwere Aufgaben.' },
];

// The models each server offers, by profile name.
const offers = new Map();

function thinkOf(value) {
  return THINKS.find(t => t.value === value) || THINKS[3];
}

export function drawModel() {
  const v = cur;
  if (!v) return;
  const s = v.state;
  const list = offers.get(s.profile) || [];
  const offer = list.find(o => o.id === s.model);
  const pill = $('btnModel');
  pill.querySelector('.modelname').textContent = (offer && offer.name) || s.model || tx('Modell');
  const level = thinkOf(s.think || '');
  pill.querySelector('.thinkname').textContent = tx(level.name);
  const working = busy(v);
  const models = $('models');
  models.replaceChildren();
  for (const o of list.length ? list : [{ id: s.model, name: s.model, text: '' }]) {
    if (!o.id) continue;
    const b = button('', 'radio', () => {
      if (o.id !== s.model) call(api().SetModel(v.sid, o.id), false);
    });
    b.setAttribute('role', 'menuitemradio');
    b.setAttribute('aria-checked', String(o.id === s.model));
    b.disabled = working;
    b.appendChild(el('span', '', o.name || o.id));
    b.appendChild(el('small', 'muted', o.bereit === false ? tx('Gerade nicht erreichbar') : str(o.text)));
    models.appendChild(b);
  }
  const thinks = $('thinks');
  thinks.replaceChildren();
  for (const t of THINKS) {
    const b = button(tx(t.name), 'think', () => setThink(v, t.value));
    b.setAttribute('role', 'menuitemradio');
    b.setAttribute('aria-checked', String(t === level));
    b.disabled = working;
    thinks.appendChild(b);
  }
  $('thinkInfo').textContent = tx(level.text) + (working ? ' ' + tx('Ändern geht, sobald die KI fertig ist.') : '');
}

function setThink(v, value) {
  api().SetThink(v.sid, value).then(state => {
    v.state.think = state.think;
    if (isCurrent(v)) drawModel();
  }).catch(err => failed(err, v));
}

export function loadOffers(profile) {
  api().Models(profile).then(list => {
    offers.set(profile, Array.isArray(list) ? list : []);
    if (cur && cur.state.profile === profile) drawModel();
  }).catch(err => failed(err, null));
}

onCommand('modell', () => {
  if ($('modelMenu').hidden && !$('modelDrop').hidden) toggleMenu($('btnModel'));
});
