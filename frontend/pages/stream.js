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
// what follows. The lines are scanned once, as they complete; a blank line is
// such a break only when the complete line after it starts no list item or
// indented continuation, which would join the blocks around it.
function scanStable(v) {
  const raw = v.raw;
  let pos = v.scanAt;
  while (pos < raw.length) {
    const nl = raw.indexOf('\n', pos);
    if (nl < 0) break;
    const line = raw.slice(pos, nl);
    if (!v.fenced && line.trim() === '') {
      const nextEnd = raw.indexOf('\n', nl + 1);
      // The next line may still become a list item: decide when it is complete.
      if (nextEnd < 0) break;
      const next = raw.slice(nl + 1, nextEnd).replace(/\r$/, '');
      if (next !== '' && !MD_ITEM.test(next) && !/^\s/.test(next)) v.stable = nl + 1;
    } else if (v.fenced ? MD_FENCE_END.test(line) : MD_FENCE.test(line)) {
      v.fenced = !v.fenced;
    }
    pos = nl + 1;
  }
  v.scanAt = pos;
}

function drawStream(v) {
  const drawn = v.stable;
  scanStable(v);
  if (v.stable > drawn) {
    const part = document.createRange().createContextualFragment(markdown(v.raw.slice(drawn, v.stable)));
    fillPics(v, part);
    v.textEl.insertBefore(part, v.tailEl);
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
    v.scanAt = 0;
    v.fenced = false;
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
