// A streamed answer and the model's thoughts as they arrive.

import { tx } from './lang.js';
import { el, icon } from './dom.js';
import { markdown, MD_FENCE, MD_FENCE_END, MD_ITEM } from './markdown.js';
import { onSession } from './core.js';
import { str } from './text.js';
import { add, follow, followBox, hideBusy, onProgress, showBusy } from './log.js';
import { fillPics } from './pictures.js';

const DRAW_DELAY = 50;

export function renderAnswer(v, node, raw) {
  node.innerHTML = markdown(raw);
  fillPics(v, node);
}

// While an answer streams, the text up to its last paragraph break outside a
// code fence no longer changes: it is drawn once, and each redraw renders only
// what follows, so that long answers stay cheap to stream.
function stableEnd(raw, from) {
  let end = from;
  let fenced = false;
  let pos = from;
  while (pos < raw.length) {
    const nl = raw.indexOf('\n', pos);
    if (nl < 0) break;
    const line = raw.slice(pos, nl);
    if (fenced ? MD_FENCE_END.test(line) : MD_FENCE.test(line)) fenced = !fenced;
    pos = nl + 1;
    if (fenced || line.trim() !== '') continue;
    // A list or an indented continuation may go on after a blank line.
    const next = raw.slice(pos, raw.indexOf('\n', pos) < 0 ? raw.length : raw.indexOf('\n', pos));
    if (next !== '' && !MD_ITEM.test(next) && !/^\s/.test(next)) end = pos;
  }
  return end;
}

function drawStream(v) {
  const block = v.textEl;
  const end = stableEnd(v.raw, v.stable);
  if (end > v.stable) {
    const part = document.createRange().createContextualFragment(markdown(v.raw.slice(v.stable, end)));
    fillPics(v, part);
    block.insertBefore(part, v.tailEl);
    v.stable = end;
  }
  renderAnswer(v, v.tailEl, v.raw.slice(v.stable));
}

function onText(v, chunk) {
  if (!v.textEl) {
    if (!String(chunk).trim()) return;
    endThought(v);
    hideBusy(v);
    v.textEl = el('div', 'answer md');
    v.tailEl = el('div', 'tail');
    v.textEl.appendChild(v.tailEl);
    v.raw = '';
    v.stable = 0;
    add(v, v.textEl);
  }
  v.raw += chunk;
  if (v.drawQueued) return;
  v.drawQueued = true;
  setTimeout(() => {
    v.drawQueued = false;
    if (!v.textEl) return;
    drawStream(v);
    follow(v);
  }, DRAW_DELAY);
}

// Ends the answer being written (and a thought before it).
export function endText(v) {
  endThought(v);
  if (v.textEl) {
    drawStream(v);
    follow(v);
  }
  v.textEl = null;
  v.tailEl = null;
  v.raw = '';
}

export function thoughtCard(open) {
  const card = el('details', 'thought');
  card.open = open;
  const head = el('summary', '', tx('Denkt nach …'));
  head.prepend(icon('brain'));
  head.addEventListener('click', () => { card.dataset.touched = '1'; });
  card.append(head, el('div', 'thoughtbody'));
  return card;
}

export function finishThought(card, seconds) {
  const head = card.querySelector('summary');
  head.lastChild.textContent = seconds > 1 ? tx('Hat {0} Sekunden nachgedacht', seconds) : tx('Hat kurz nachgedacht');
  if (!card.dataset.touched) card.open = false;
}

function onThought(v, chunk) {
  if (!v.thoughtEl) {
    if (!String(chunk).trim()) return;
    if (v.textEl) endText(v);
    hideBusy(v);
    v.thoughtEl = thoughtCard(true);
    v.thoughtEl.dataset.start = String(Date.now());
    add(v, v.thoughtEl);
  }
  const body = v.thoughtEl.querySelector('.thoughtbody');
  const keep = followBox(body);
  body.append(chunk);
  keep();
  follow(v);
}

function endThought(v) {
  if (!v.thoughtEl) return;
  finishThought(v.thoughtEl, Math.round((Date.now() - Number(v.thoughtEl.dataset.start)) / 1000));
  v.thoughtEl = null;
}

onSession('text', (v, p) => onText(v, str(p.text)));
onSession('thought', (v, p) => onThought(v, str(p.text)));
onSession('progress', onProgress);
onSession('discard', v => {
  if (v.thoughtEl) v.thoughtEl.remove();
  if (v.textEl) v.textEl.remove();
  v.thoughtEl = null;
  v.textEl = null;
  v.raw = '';
  showBusy(v);
});
