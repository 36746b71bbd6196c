// The cards of the tools the agent calls: running, with their live output,
// and finished, with the call's details drawn only when the card is opened.

import { core, tx } from './lang.js';
import { button, commandBlock, el, htmlBlock } from './dom.js';
import { diffBox } from './diff.js';
import { onSession } from './core.js';
import { str } from './text.js';
import { add, follow, followBox, hideBusy, showBusy } from './log.js';
import { zoomable } from './pictures.js';
import { endText } from './stream.js';
import { removePerms } from './perms.js';
import { previewFile } from './preview.js';

const LIVE_CHUNKS = 400;
const CODE_FILE = { python: '.py', powershell: '.ps1' };

export function toolCard(t) {
  const card = el('details', 'tool run');
  const head = el('summary');
  head.append(el('span', 'toollabel', core(t.label || t.name)));
  head.append(el('code', 'toolsum', t.summary === '.' ? tx('Projektordner') : t.summary || ''));
  head.append(el('span', 'tag', tx('läuft')));
  head.addEventListener('click', () => { card.dataset.touched = '1'; });
  card.appendChild(head);
  card.tool = { name: t.name || '', summary: t.summary || '', args: t.args || '', result: null, failed: false };
  card.addEventListener('toggle', () => {
    if (card.open && !card.querySelector('.toolbody')) card.appendChild(toolBody(card.tool));
  });
  return card;
}

function parseArgs(text) {
  try {
    const value = JSON.parse(text || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function toolBody(t) {
  const body = el('div', 'toolbody');
  const a = parseArgs(t.args);
  const path = str(a.path);
  if (typeof a.command === 'string') body.appendChild(commandBlock(a.command));
  if (typeof a.code === 'string') {
    body.appendChild(htmlBlock(diffBox('', a.code, 'code' + (CODE_FILE[str(a.language)] || '.js'))));
  } else if (typeof a.old_text === 'string' && typeof a.new_text === 'string') {
    body.appendChild(htmlBlock(diffBox(a.old_text, a.new_text, path)));
  } else if (Array.isArray(a.edits)) {
    for (const e of a.edits) {
      if (e && typeof e === 'object') body.appendChild(htmlBlock(diffBox(str(e.old_text), str(e.new_text), path)));
    }
  } else if (typeof a.content === 'string') {
    body.appendChild(htmlBlock(diffBox('', a.content, path)));
  }
  const result = el('pre', 'result');
  body.appendChild(result);
  drawResult(result, t);
  return body;
}

function drawResult(node, t) {
  const text = t.result === null ? '' : String(t.result);
  node.textContent = text.length < 600 ? core(text) : text;
  node.hidden = text === '';
}

// A card drawn running from the snapshot has no call id yet; the next event of an
// unknown call is its own.
function cardOf(v, id) {
  if (!v.tools.has(id) && v.running) {
    v.tools.set(id, v.running);
    v.running = null;
  }
  return v.tools.get(id);
}

function onToolOutput(v, id, chunk) {
  const card = cardOf(v, id);
  if (!card) return;
  let live = card.querySelector('.live');
  if (!live) {
    live = el('pre', 'live');
    card.liveChunks = [];
    card.insertBefore(live, card.querySelector('.toolbody'));
    if (!card.dataset.touched) card.open = true;
  }
  card.liveChunks.push(String(chunk));
  if (card.liveChunks.length > LIVE_CHUNKS) card.liveChunks.splice(0, card.liveChunks.length - LIVE_CHUNKS);
  const keep = followBox(live);
  live.textContent = card.liveChunks.join('');
  keep();
  follow(v);
}

function askSummary(result) {
  const lines = String(result || '').split('\n').filter(line => line.startsWith('  ')).map(line => line.trim());
  return lines.length ? lines.join(' · ') : tx('Die KI entscheidet selbst');
}

// Finishes a card and returns the nodes that follow it (result pictures).
export function finishTool(v, card, result, failed, images) {
  const t = card.tool;
  t.result = result === undefined || result === null ? '' : String(result);
  t.failed = !!failed;
  card.classList.remove('run');
  card.classList.add(failed ? 'fail' : 'ok');
  card.querySelector('.tag').textContent = failed ? tx('Fehler') : tx('fertig');
  const live = card.querySelector('.live');
  if (live) live.remove();
  if (t.name === 'ask_user') card.querySelector('.toolsum').textContent = askSummary(t.result);
  const body = card.querySelector('.toolbody');
  if (body) drawResult(body.querySelector('.result'), t);
  if (!failed && ['write_file', 'edit_file', 'multi_edit'].includes(t.name) && /\.html?$/i.test(t.summary)) {
    const preview = button(tx('Vorschau'), 'mini', e => {
      e.preventDefault();
      previewFile(v, t.summary);
    });
    card.querySelector('summary').appendChild(preview);
  }
  if (!card.dataset.touched) card.open = false;
  const out = [];
  for (const src of images || []) {
    if (!String(src).startsWith('data:image/')) continue;
    const img = zoomable(el('img', 'shot'));
    img.src = src;
    img.alt = t.name === 'check_page' ? tx('Bildschirmfoto der geprüften Seite') : tx('Bild: {0}', t.summary);
    out.push(img);
  }
  return out;
}

onSession('toolStart', (v, p) => {
  endText(v);
  hideBusy(v);
  const card = toolCard(p);
  v.tools.set(p.id, card);
  add(v, card);
});

onSession('toolOutput', (v, p) => onToolOutput(v, p.id, str(p.text)));

onSession('toolEnd', (v, p) => {
  removePerms(v);
  const card = cardOf(v, p.id);
  if (card) {
    let after = card;
    for (const img of finishTool(v, card, p.result, p.failed, p.images)) {
      after.after(img);
      after = img;
    }
    v.tools.delete(p.id);
  }
  v.pics.clear();
  showBusy(v);
});
