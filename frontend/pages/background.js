// The background tab: commands that keep running (a dev server, say) with
// their output, and the count of running ones beside the tab.

import { tx } from './lang.js';
import { $, button, el } from './dom.js';
import { api, onSession, onShow } from './core.js';
import { str } from './text.js';
import { isCurrent } from './view.js';
import { followBox } from './log.js';
import { failed } from './errors.js';
import { drawPanel, onPane, paneNote, panelPane, tabOpen } from './panel.js';
import { showWeb } from './preview.js';

const OUT_KEEP = 60000;

function drawBgCount(v) {
  if (!isCurrent(v) || !v.sid) return;
  let running = 0;
  for (const { info } of v.bg.values()) if (info.running) running++;
  const count = $('nBg');
  count.textContent = String(running);
  count.hidden = running === 0;
}

function keepOutput(known) {
  if (known.out.length > OUT_KEEP) known.out = known.out.slice(-OUT_KEEP);
}

function bgBox(v, id, known) {
  const info = known.info;
  const box = el('div', info.running ? 'bgbox running' : 'bgbox');
  box.dataset.id = id;
  const head = el('div', 'bghead');
  const command = el('b', 'bgcmd', str(info.command));
  command.title = str(info.command);
  head.appendChild(command);
  head.appendChild(el('span', 'tag', info.running ? tx('läuft') : tx('beendet, Code {0}', info.code)));
  if (info.running && str(info.url)) head.appendChild(button(tx('Vorschau'), 'mini', () => showWeb(v, info.url)));
  if (info.running) {
    const stopper = button(tx('Stopp'), 'mini', () => {
      stopper.disabled = true;
      v.bgStopping.add(id);
      api().StopBackground(v.sid, id).catch(err => {
        v.bgStopping.delete(id);
        stopper.disabled = false;
        failed(err, v);
      });
    });
    stopper.disabled = v.bgStopping.has(id);
    head.appendChild(stopper);
  }
  box.appendChild(head);
  const out = el('pre', 'bgout', known.out);
  box.appendChild(out);
  return box;
}

function drawBg(v) {
  const pane = panelPane('bg');
  drawBgCount(v);
  if (!v.bg.size) {
    pane.replaceChildren(paneNote(tx('Hier erscheinen Befehle, die weiterlaufen, zum Beispiel ein Dev-Server. Bitte die KI einfach, einen zu starten.')));
    return;
  }
  const list = [...v.bg.entries()].sort((a, b) => Number(b[1].info.started) - Number(a[1].info.started));
  const boxes = el('div', 'bglist');
  for (const [id, known] of list) {
    keepOutput(known);
    boxes.appendChild(bgBox(v, id, known));
    if (!v.bgFetched.has(id)) {
      v.bgFetched.add(id);
      api().BackgroundOutput(v.sid, id).then(text => {
        const now = v.bg.get(id);
        if (!now || typeof text !== 'string' || text.length <= now.out.length) return;
        now.out = text;
        keepOutput(now);
        showOutput(v, id, now, true);
      }).catch(err => failed(err, null));
    }
  }
  pane.replaceChildren(boxes);
  for (const out of boxes.querySelectorAll('.bgout')) out.scrollTop = out.scrollHeight;
}

function showOutput(v, id, known, toEndNow) {
  if (!tabOpen(v, 'bg')) return;
  const owner = [...panelPane('bg').querySelectorAll('.bgbox')].find(b => b.dataset.id === id);
  const box = owner && owner.querySelector('.bgout');
  if (!box) return;
  const keep = followBox(box);
  box.textContent = known.out;
  if (toEndNow) box.scrollTop = box.scrollHeight;
  else keep();
}

onPane('bg', drawBg);
onShow(drawBgCount);
onSession('bg', (v, p) => {
  const info = p.info || {};
  const known = v.bg.get(info.id);
  v.bg.set(info.id, { info, out: known ? known.out : '' });
  if (isCurrent(v)) drawPanel(v);
  drawBgCount(v);
});
onSession('bgOutput', (v, p) => {
  const known = v.bg.get(p.id);
  if (!known) return;
  known.out += str(p.text);
  keepOutput(known);
  showOutput(v, p.id, known, false);
});
