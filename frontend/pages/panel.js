// The side panel beside the chat of a coding session: the file tree with a
// viewer, the files the agent changed (with diffs and a per-file undo), the
// versions, the background commands with their output, and a preview frame.
// Names and contents from the project only ever reach the page as text or as
// the escaped HTML of highlight.js and diff.js.

const PANEL_MIN = 300;
const PANEL_SHARE = 0.46;
const PANEL_STEP = 30;
const OUT_KEEP = 60000;
const CHANGES_DELAY = 300;
const RELOAD_DELAY = 500;
const CHANGE_ROWS = 2000;
const STATS_SLICE = 8;
const BATCH_FIRST = 40;
const BATCH = 60;
const LOCAL_ADDRESS = /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?(\/|$)/i;

// One open tab for the page (null: panel closed) and the width the user dragged.
let panelTab = null;
let panelWidth = 0;

function panelPane(tab) {
  return $('panel').querySelector(`[data-pane="${tab}"]`);
}

// The panel's fields of a view, made on first use.
function pv(v) {
  if (!v.panelReady) {
    Object.assign(v, {
      panelReady: true,
      openFile: null, openDirs: new Set(), openChanges: new Set(), treeNo: 0, fileNo: 0, changesNo: 0,
      changesTimer: 0, webTimer: 0, statsNo: 0, bgFetched: new Set(), bgStopping: new Set(), stats: new Map(),
    });
  }
  return v;
}

function panelView() {
  return cur && cur.sid && !cur.state.chat ? pv(cur) : null;
}

// ---- tabs and width ----

function openTab(tab) {
  if (!panelView()) return;
  panelTab = tab;
  drawPanel(cur);
}

function toggleTab(tab) {
  if (!panelView()) return;
  panelTab = panelTab === tab ? null : tab;
  drawPanel(cur);
}

// Smallest and largest panel width for a window width.
function panelBounds(windowWidth) {
  const max = windowWidth - (windowWidth > 1100 ? 667 : 435);
  return [PANEL_MIN, Math.max(PANEL_MIN, max)];
}

function clampWidth(width, windowWidth) {
  const [min, max] = panelBounds(windowWidth);
  return Math.round(Math.min(max, Math.max(min, width)));
}

function applyWidth() {
  const width = clampWidth(panelWidth || window.innerWidth * PANEL_SHARE, window.innerWidth);
  $('app').style.setProperty('--panel', width + 'px');
  $('split').setAttribute('aria-valuenow', String(width));
  return width;
}

function drawPanel(v) {
  if (!v || !isCurrent(v)) return;
  const shown = !!(panelTab && panelView());
  $('panel').hidden = !shown;
  $('split').hidden = !shown;
  $('app').classList.toggle('paneled', shown);
  for (const b of $('panelTabs').querySelectorAll('[data-tab]')) {
    b.setAttribute('aria-pressed', String(shown && b.dataset.tab === panelTab));
  }
  for (const pane of $('panel').querySelectorAll('[data-pane]')) pane.hidden = pane.dataset.pane !== panelTab;
  if (v.sid) drawBgCount(pv(v));
  if (!shown) return;
  applyWidth();
  ({ files: drawFiles, changes: drawChanges, git: drawGit, bg: drawBg, web: drawWeb })[panelTab](v);
}

function drawGit(v) {
  if (typeof drawVersions === 'function') drawVersions(v, panelPane('git'));
}

function tabOpen(v, tab) {
  return isCurrent(v) && panelTab === tab && !!panelView();
}

// Long lists are built a part per frame, so that opening a tab never blocks
// the page (each part is laid out before the next); `alive` says whether the
// list is still shown.
function fillInBatches(box, items, make, alive, done) {
  let at = 0;
  const step = count => {
    if (!alive()) return;
    const frag = document.createDocumentFragment();
    const end = Math.min(items.length, at + count);
    for (; at < end; at++) frag.appendChild(make(items[at]));
    box.appendChild(frag);
    if (at < items.length) requestAnimationFrame(() => step(BATCH));
    else if (done) done();
  };
  step(BATCH_FIRST);
}

// ---- files tab ----

function paneBar(...children) {
  const bar = el('div', 'panebar');
  bar.append(...children);
  return bar;
}

function paneNote(text, cls = 'muted') {
  return el('p', 'panenote ' + cls, text);
}

function drawFiles(v) {
  if (v.openFile) drawViewer(v);
  else drawTree(v);
}

function changedPaths(v) {
  return new Set((v.changed || []).map(c => c.path));
}

function treeRow(v, entry, depth, changed) {
  const path = str(entry.path);
  const pad = 8 + depth * 14 + 'px';
  if (entry.dir) {
    const box = el('details', 'tdir');
    const head = el('summary', 'trow', str(entry.name));
    head.style.paddingLeft = pad;
    box.appendChild(head);
    box.addEventListener('toggle', () => {
      if (box.open) {
        v.openDirs.add(path);
        if (!box.dataset.loaded) loadFolder(v, box, path, depth + 1, changed);
      } else {
        v.openDirs.delete(path);
      }
    });
    if (v.openDirs.has(path)) {
      box.open = true;
      box.dataset.loaded = '1';
      // Filled once the row is in the tree.
      setTimeout(() => loadFolder(v, box, path, depth + 1, changed), 0);
    }
    return box;
  }
  const row = button(str(entry.name), 'trow tfile', () => {
    v.openFile = path;
    drawFiles(v);
  });
  row.style.paddingLeft = pad;
  row.title = path;
  if (changed.has(path)) {
    row.classList.add('changed');
    row.appendChild(el('i', 'mark', '●'));
  }
  return row;
}

function fillTree(v, box, entries, depth, changed) {
  fillInBatches(box, entries, entry => treeRow(v, entry, depth, changed), () => box.isConnected);
}

function loadFolder(v, box, path, depth, changed) {
  box.dataset.loaded = '1';
  Promise.resolve(api().ListFiles(v.sid, path)).then(entries => {
    fillTree(v, box, Array.isArray(entries) ? entries : [], depth, changed);
  }).catch(err => {
    const fault = paneNote(errText(err), 'error');
    fault.style.paddingLeft = 8 + depth * 14 + 'px';
    box.appendChild(fault);
  });
}

async function drawTree(v) {
  const no = ++v.treeNo;
  const pane = panelPane('files');
  const tree = el('div', 'tree');
  const bar = paneBar(el('b', 'panetitle', folderName(v.state.folder)), button(tx('Neu laden'), 'mini', () => drawTree(v)));
  let entries;
  try {
    entries = await api().ListFiles(v.sid, '');
  } catch (err) {
    entries = null;
    tree.appendChild(paneNote(errText(err), 'error'));
  }
  // A redraw that finishes after a session switch or an opened file is stale.
  if (no !== v.treeNo || !tabOpen(v, 'files') || v.openFile) return;
  if (entries && !entries.length) tree.appendChild(paneNote(tx('Der Ordner ist noch leer.')));
  const before = pane.querySelector('.tree');
  const scroll = before ? before.scrollTop : 0;
  pane.replaceChildren(bar, tree);
  if (entries && entries.length) fillTree(v, tree, entries, 0, changedPaths(v));
  if (scroll) tree.scrollTop = scroll;
}

// ---- file viewer ----

function lineCount(text) {
  const lines = text.split('\n').length;
  return text.endsWith('\n') ? lines - 1 : lines;
}

function listing(text, path) {
  const box = el('div', 'listing');
  const numbers = [];
  const count = lineCount(text);
  for (let i = 1; i <= count; i++) numbers.push(i);
  box.appendChild(el('pre', 'lines', numbers.join('\n')));
  const code = el('pre', 'code');
  code.innerHTML = highlight(text, langOf(path));
  box.appendChild(code);
  return box;
}

async function drawViewer(v) {
  const path = v.openFile;
  const no = ++v.fileNo;
  const pane = panelPane('files');
  const back = button(tx('Zurück'), 'mini', () => {
    v.openFile = null;
    drawFiles(v);
  });
  const name = el('code', 'panepath', path);
  name.title = path;
  const acts = [back, name];
  if (/\.html?$/i.test(path)) acts.push(button(tx('Vorschau'), 'mini', () => showWeb(v, path)));
  acts.push(button(tx('Erwähnen'), 'mini', () => {
    insertAtCursor(mention(path));
    $('input').focus();
  }));
  const body = el('div', 'viewer');
  let file;
  try {
    file = await api().ViewFile(v.sid, path);
  } catch (err) {
    file = { info: errText(err) };
  }
  if (no !== v.fileNo || v.openFile !== path || !tabOpen(v, 'files')) return;
  file = file || {};
  if (str(file.image).startsWith('data:image/')) {
    const img = el('img', 'viewimg');
    img.src = file.image;
    img.alt = path;
    body.appendChild(img);
  }
  if (str(file.info)) body.appendChild(paneNote(core(file.info)));
  if (typeof file.text === 'string' && file.text !== '') body.appendChild(listing(file.text, path));
  if (!body.childNodes.length) body.appendChild(paneNote(tx('Die Datei ist leer.')));
  const before = pane.querySelector('.viewer');
  const keep = before && before.dataset.path === path ? before.scrollTop : 0;
  body.dataset.path = path;
  pane.replaceChildren(paneBar(...acts), body);
  body.scrollTop = keep;
}

// ---- changes tab ----

function refreshChangesSoon(v) {
  pv(v);
  clearTimeout(v.changesTimer);
  v.changesTimer = setTimeout(() => refreshChanges(v), CHANGES_DELAY);
}

async function refreshChanges(v) {
  if (!v || !v.sid || v.state.chat) return;
  pv(v);
  const no = ++v.changesNo;
  let list;
  try {
    list = await api().Changes(v.sid);
  } catch {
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
  if (typeof versionsSoon === 'function') versionsSoon(v);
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
  const list = v.changed || [];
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
    note(v, errText(err), true);
  }
  await refreshChanges(v);
  reloadPreview(v);
}

// ---- background tab ----

function drawBgCount(v) {
  if (!isCurrent(v)) return;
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
      Promise.resolve(api().StopBackground(v.sid, id)).catch(err => {
        v.bgStopping.delete(id);
        stopper.disabled = false;
        note(v, errText(err), true);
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
      Promise.resolve(api().BackgroundOutput(v.sid, id)).then(text => {
        const now = v.bg.get(id);
        if (!now || typeof text !== 'string' || text.length <= now.out.length) return;
        now.out = text;
        keepOutput(now);
        showOutput(v, id, now, true);
      }).catch(() => {});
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

// Output arrived (already appended to the process's text by the chat view).
function bgOutput(v, p) {
  pv(v);
  const known = v.bg.get(p.id);
  if (!known) return;
  keepOutput(known);
  showOutput(v, p.id, known, false);
}

// ---- preview tab ----

async function showWeb(v, what) {
  pv(v);
  const text = String(what || '').trim() || 'index.html';
  let address;
  if (/^https?:/i.test(text)) {
    if (!LOCAL_ADDRESS.test(text)) {
      note(v, tx('In der Vorschau gehen nur Projektdateien und Adressen auf diesem PC (localhost).'), true);
      return;
    }
    address = text;
  } else {
    try {
      address = await api().Preview(v.sid, text);
    } catch (err) {
      note(v, errText(err), true);
      return;
    }
  }
  v.preview = text;
  v.web = String(address);
  if (isCurrent(v)) {
    $('web').setAttribute('src', 'about:blank');
    openTab('web');
  }
}

function previewFile(v, path) {
  showWeb(v, path);
}

function drawWeb(v) {
  const frame = $('web');
  $('webUrl').value = v.preview || '';
  $('webOut').hidden = true;
  $('webOpen').disabled = !v.web;
  $('webEmpty').hidden = !!v.web;
  frame.hidden = !v.web;
  if (!v.web) {
    $('webEmpty').textContent = tx('Zeig hier eine Webseite aus deinem Projekt oder einen laufenden Dev-Server an. Nach jeder Änderung lädt sie neu.');
    return;
  }
  if (frame.getAttribute('src') !== v.web) frame.setAttribute('src', v.web);
}

function reloadPreview(v) {
  pv(v);
  clearTimeout(v.webTimer);
  v.webTimer = setTimeout(() => {
    if (tabOpen(v, 'web') && v.web) $('web').setAttribute('src', v.web);
  }, RELOAD_DELAY);
}

// ---- wiring ----

function wireSplit() {
  const split = $('split');
  split.tabIndex = 0;
  split.setAttribute('role', 'separator');
  split.setAttribute('aria-orientation', 'vertical');
  split.setAttribute('aria-valuemin', String(PANEL_MIN));
  split.addEventListener('pointerdown', e => {
    e.preventDefault();
    if (split.setPointerCapture) split.setPointerCapture(e.pointerId);
    document.body.classList.add('resizing');
    const move = m => {
      panelWidth = clampWidth(window.innerWidth - m.clientX, window.innerWidth);
      applyWidth();
    };
    const end = () => {
      document.body.classList.remove('resizing');
      split.removeEventListener('pointermove', move);
      split.removeEventListener('pointerup', end);
      split.removeEventListener('pointercancel', end);
    };
    split.addEventListener('pointermove', move);
    split.addEventListener('pointerup', end);
    split.addEventListener('pointercancel', end);
  });
  split.addEventListener('keydown', e => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const now = applyWidth();
    panelWidth = clampWidth(now + (e.key === 'ArrowLeft' ? PANEL_STEP : -PANEL_STEP), window.innerWidth);
    applyWidth();
  });
  window.addEventListener('resize', () => { if (!$('panel').hidden) applyWidth(); });
}

function wirePanel() {
  for (const b of $('panelTabs').querySelectorAll('[data-tab]')) b.addEventListener('click', () => toggleTab(b.dataset.tab));
  const bar = $('webBar');
  const url = $('webUrl');
  url.placeholder = tx('index.html oder http://127.0.0.1:5173');
  url.setAttribute('aria-label', tx('Adresse'));
  const showIt = () => { if (panelView()) showWeb(cur, url.value); };
  const go = button(tx('Anzeigen'), 'mini', showIt);
  go.id = 'webGo';
  const outside = button(tx('Im Browser'), 'mini', () => { if (cur && cur.web) openAddress(cur.web); });
  outside.id = 'webOpen';
  bar.append(go, outside);
  url.addEventListener('keydown', e => {
    if (e.key === 'Enter') {
      e.preventDefault();
      showIt();
    }
  });
  wireSplit();
}

wirePanel();
