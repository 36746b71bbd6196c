// The changes tab: the files the agent changed in this session, with their
// diffs and a way back for each; and the count beside the tab.

import { core, tx } from './lang.js';
import { $, button, el } from './dom.js';
import { diffBox, diffStats } from './diff.js';
import { api, onCommand, onSession, onShow } from './core.js';
import { str } from './text.js';
import { isCurrent } from './view.js';
import { failed } from './errors.js';
import { ask } from './dialog.js';
import { fillInBatches, onPane, openTab, paneBar, paneNote, panelPane, tabOpen } from './panel.js';
import { drawFiles } from './files.js';
import { reloadPreview } from './preview.js';
import { versionsSoon } from './versions.js';

const CHANGES_DELAY = 300;
const CHANGE_ROWS = 2000;
const STATS_SLICE = 8;

function refreshChangesSoon(v) {
  clearTimeout(v.changesTimer);
  v.changesTimer = setTimeout(() => refreshChanges(v), CHANGES_DELAY);
}

export async function refreshChanges(v) {
  if (!v || !v.sid || v.state.chat) return;
  const no = ++v.changesNo;
  let list;
  try {
    list = await api().Changes(v.sid);
  } catch (err) {
    // The tab keeps what it showed; the next file event asks again.
    failed(err, null);
    list = [];
  }
  if (no !== v.changesNo) return;
  v.changed = Array.isArray(list) ? list : [];
  if (!isCurrent(v)) return;
  const count = $('nChanges');
  count.textContent = String(v.changed.length);
  count.hidden = v.changed.length === 0;
  if (tabOpen(v, 'changes')) drawChanges(v);
  else if (tabOpen(v, 'files')) drawFiles(v);
  versionsSoon(v);
}

// Line counts per change, remembered while its texts stay the same.
function statsOf(v, c) {
  const known = v.stats.get(c.path);
  if (known && known.old === c.old && known.new === c.new) return known.stats;
  return null;
}

function computeStats(v, c) {
  const stats = diffStats(str(c.old), str(c.new));
  v.stats.set(c.path, { old: c.old, new: c.new, stats });
  return stats;
}

function statTag(stats) {
  const tag = el('span', 'dstat');
  tag.append(el('span', 'add', '+' + stats.add), ' ', el('span', 'del', '\u2212' + stats.del));
  return tag;
}

function changeRow(v, c) {
  const path = str(c.path);
  const row = el('details', 'change');
  const head = el('summary');
  const name = el('code', 'cpath', path);
  name.title = path;
  head.appendChild(name);
  const status = str(c.status);
  if (status && status !== 'geändert') head.appendChild(el('span', 'tag', core(status)));
  const counts = el('span', 'ccount');
  head.appendChild(counts);
  const stats = statsOf(v, c);
  if (!c.hidden && stats) counts.appendChild(statTag(stats));
  head.appendChild(button(tx('Zurücknehmen'), 'mini', e => {
    e.preventDefault();
    revertChange(v, c);
  }));
  row.appendChild(head);
  const fillBody = () => {
    if (row.querySelector('.cbody')) return;
    const body = el('div', 'cbody');
    if (c.hidden) body.appendChild(paneNote(core(c.hidden)));
    else body.innerHTML = diffBox(str(c.old), str(c.new), path, CHANGE_ROWS);
    row.appendChild(body);
  };
  row.addEventListener('toggle', () => {
    if (row.open) {
      v.openChanges.add(path);
      fillBody();
    } else {
      v.openChanges.delete(path);
    }
  });
  if (v.openChanges.has(path)) {
    row.open = true;
    fillBody();
  }
  return row;
}

function drawChanges(v) {
  const pane = panelPane('changes');
  const list = v.changed;
  if (!list.length) {
    pane.replaceChildren(paneNote(tx('In dieser Sitzung hat die KI noch keine Dateien geändert. Was Befehle ändern, erscheint hier nicht.')));
    return;
  }
  const sum = el('span', 'csum');
  const bar = paneBar(el('b', 'panetitle', list.length + ' ' + tx(list.length === 1 ? 'Datei geändert' : 'Dateien geändert')), sum);
  const rows = el('div', 'changes');
  const counters = [];
  const before = pane.querySelector('.changes');
  const scroll = before ? before.scrollTop : 0;
  pane.replaceChildren(bar, rows);
  const no = ++v.statsNo;
  fillInBatches(rows, list, c => {
    const row = changeRow(v, c);
    counters.push([c, row.querySelector('.ccount')]);
    return row;
  }, () => rows.isConnected, () => fillStats(v, counters, sum, no));
  if (scroll) rows.scrollTop = scroll;
}

// Diffs of many files take a while: the counts fill in over small tasks so
// that the tab opens at once and the page stays responsive.
function fillStats(v, counters, sum, no) {
  let add = 0;
  let del = 0;
  let at = 0;
  const step = () => {
    if (no !== v.statsNo || !sum.isConnected) return;
    const until = performance.now() + STATS_SLICE;
    for (; at < counters.length && performance.now() < until; at++) {
      const [c, counts] = counters[at];
      if (c.hidden) continue;
      let stats = statsOf(v, c);
      if (!stats) {
        stats = computeStats(v, c);
        counts.replaceChildren(statTag(stats));
      }
      add += stats.add;
      del += stats.del;
    }
    if (at < counters.length) {
      setTimeout(step, 0);
      return;
    }
    sum.replaceChildren(statTag({ add, del }));
  };
  step();
}

async function revertChange(v, c) {
  const path = str(c.path);
  const text = c.status === 'neu'
    ? tx('Die Datei wird gelöscht, weil es sie vor der Sitzung nicht gab.')
    : tx('Die Datei bekommt den Stand von vor der Sitzung. Auch deine eigenen Änderungen seither gehen verloren.');
  if (!(await ask(tx('{0} zurücknehmen?', path), text, tx('Zurücknehmen')))) return;
  try {
    await api().RevertFile(v.sid, path);
  } catch (err) {
    failed(err, v);
  }
  await refreshChanges(v);
  reloadPreview(v);
}

onPane('changes', drawChanges);
onCommand('änderungen', () => openTab('changes'));
onShow(refreshChanges);
onSession('file', refreshChangesSoon);
onSession('done', refreshChanges);
