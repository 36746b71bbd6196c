// The files tab: the project's tree (changed files marked) and a viewer.

import { core, tx } from './lang.js';
import { $, button, el } from './dom.js';
import { highlight, langOf } from './highlight.js';
import { api, onCommand } from './core.js';
import { folderName, str } from './text.js';
import { failed } from './errors.js';
import { fillInBatches, onPane, openTab, paneBar, paneNote, panelPane, tabOpen } from './panel.js';
import { insertAtCursor, mention } from './composer.js';
import { showWeb } from './preview.js';

export function drawFiles(v) {
  if (v.openFile) drawViewer(v);
  else drawTree(v);
}

function changedPaths(v) {
  return new Set(v.changed.map(c => c.path));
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
  api().ListFiles(v.sid, path).then(entries => {
    fillTree(v, box, Array.isArray(entries) ? entries : [], depth, changed);
  }).catch(err => {
    const fault = paneNote(failed(err, null), 'error');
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
    tree.appendChild(paneNote(failed(err, null), 'error'));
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
    file = { info: failed(err, null) };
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

onPane('files', drawFiles);
onCommand('dateien', () => openTab('files'));
