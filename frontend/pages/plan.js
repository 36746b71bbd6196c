// Above and beside the field: the agent's plan with its progress, and how
// full the model's memory is.

import { LOC, tx } from './lang.js';
import { $, el } from './dom.js';
import { onSession, onShow } from './core.js';
import { str } from './text.js';
import { busy, cur, isCurrent } from './view.js';

export function drawPlan() {
  const box = $('plan');
  const v = cur;
  const items = v && Array.isArray(v.plan) ? v.plan : [];
  const allDone = items.every(i => i.status === 'fertig');
  if (!v || !items.length || (allDone && !busy(v))) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const active = items.find(i => i.status === 'aktiv') || items.find(i => i.status === 'offen');
  const done = items.filter(i => i.status === 'fertig').length;
  box.querySelector('.planstep').textContent = active ? str(active.text) : tx('Alle Schritte erledigt');
  box.querySelector('.plancount').textContent = tx('{0} von {1}', done, items.length);
  box.querySelector('.planbar i').style.width = Math.round(done / items.length * 100) + '%';
  const list = box.querySelector('.planlist');
  list.replaceChildren();
  for (const item of items) {
    const status = ['offen', 'aktiv', 'fertig'].includes(item.status) ? item.status : 'offen';
    const li = el('li', status);
    li.appendChild(el('span', '', str(item.text)));
    if (status !== 'offen') li.appendChild(el('small', '', status === 'fertig' ? tx(' fertig') : tx(' läuft')));
    list.appendChild(li);
  }
}

export function drawContext() {
  const box = $('context');
  const v = cur;
  if (!v || !v.sid || !v.total) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const pct = Math.min(100, Math.round(v.used / v.total * 100));
  box.querySelector('.ctxtext').textContent = tx('Gedächtnis {0} %', pct);
  box.querySelector('.ctxbar i').style.width = pct + '%';
  box.classList.toggle('warn', pct > 80);
  box.title = tx('Etwa {0} von {1} Tokens belegt. Wird es voll, fasst die App ältere Teile für die KI zusammen.',
    v.used.toLocaleString(LOC), v.total.toLocaleString(LOC));
}

onSession('plan', (v, p) => {
  v.plan = Array.isArray(p.items) ? p.items : [];
  if (isCurrent(v)) drawPlan();
});
onSession('context', (v, p) => {
  v.used = Number(p.used) || 0;
  v.total = Number(p.total) || 0;
  if (isCurrent(v)) drawContext();
});
onShow(() => {
  drawPlan();
  drawContext();
});
