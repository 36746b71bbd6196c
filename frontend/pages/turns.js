// The end of a turn and stopping one: what the chat says afterwards, the next
// queued message, and the notification.

import { core, tx } from './lang.js';
import { $ } from './dom.js';
import { api, onKey, onSession } from './core.js';
import { str } from './text.js';
import { busy, cur, isCurrent } from './view.js';
import { hideBusy, note } from './log.js';
import { failed } from './errors.js';
import { notify } from './notify.js';
import { endText } from './stream.js';
import { removePerms } from './perms.js';
import { drawBusy, drawHead } from './head.js';
import { drawPlan } from './plan.js';
import { ping } from './status.js';
import { sendQueued, sendText } from './send.js';

function stop() {
  if (cur && busy(cur)) api().Stop(cur.sid).catch(err => failed(err, cur));
}

function planNote(v) {
  const node = note(v, tx('Passt der Plan?'), false, [[tx('Plan umsetzen'), n => {
    n.remove();
    api().SetMode(v.sid, 'fragen').then(() => {
      v.state.mode = 'fragen';
      if (isCurrent(v)) drawHead();
      sendText(v, tx('Setz den Plan jetzt um.'));
    }).catch(err => failed(err, v));
  }]]);
  node.classList.add('plannote');
}

function onDone(v, p) {
  endText(v);
  hideBusy(v);
  removePerms(v);
  v.state.busy = false;
  const error = str(p.error);
  if (p.canceled) {
    note(v, tx('Gestoppt.'));
  } else if (error) {
    const bad = note(v, core(error), true, [[tx('Weitermachen'), n => {
      n.remove();
      sendText(v, tx('Mach weiter.'));
    }]]);
    bad.classList.add('plannote');
    if (isCurrent(v)) ping();
  } else if (v.state.mode === 'plan' && !v.state.chat && v.chat.lastElementChild &&
             v.chat.lastElementChild.classList.contains('answer')) {
    planNote(v);
  }
  if (isCurrent(v)) {
    if (Number(p.tps) > 0) $('stats').textContent = tx('{0} Tokens/s', Math.round(Number(p.tps)));
    drawBusy();
    drawPlan();
    if (!document.activeElement || document.activeElement === document.body) $('input').focus();
  }
  if (sendQueued(v, p)) return;
  notify(v, p.canceled ? tx('Gestoppt.') : error ? tx('Fehler: {0}', core(error)) : tx('Die KI ist fertig.'));
}

onSession('done', onDone);
onSession('notice', (v, p) => {
  endText(v);
  note(v, core(str(p.text)));
});
onKey('Escape', () => {
  if (!cur || !busy(cur)) return false;
  stop();
  return true;
});
$('btnStop').addEventListener('click', stop);
