// A session's chat drawn from its snapshot. A long history shows its end at
// once; the older items follow in small tasks above it, so that opening a
// session never blocks the page for long.

import { core } from './lang.js';
import { el } from './dom.js';
import { str } from './text.js';
import { isCurrent } from './view.js';
import { add, isAtEnd, scrollBox, showBusy, toEnd } from './log.js';
import { finishThought, renderAnswer, thoughtCard } from './stream.js';
import { finishTool, toolCard } from './tools.js';
import { permCard } from './perms.js';
import { userBubble } from './bubbles.js';
import { redoNote } from './undo.js';
import { startScreen } from './start.js';

const FIRST_ITEMS = 120;
const OLDER_BATCH = 60;

// Draws items [from, to) of a snapshot into a fragment.
function drawItems(v, items, from, to) {
  const frag = document.createDocumentFragment();
  for (let i = from; i < to; i++) {
    const item = items[i];
    if (item.type === 'user') {
      frag.appendChild(userBubble(v, str(item.text), item.turn, item.images));
    } else if (item.type === 'thought') {
      const card = thoughtCard(false);
      card.querySelector('.thoughtbody').textContent = str(item.text);
      finishThought(card, Number(item.seconds) || 0);
      frag.appendChild(card);
    } else if (item.type === 'auto') {
      const node = el('div', 'note');
      node.appendChild(el('span', '', core(str(item.text))));
      frag.appendChild(node);
    } else if (item.type === 'text') {
      const node = el('div', 'answer md');
      renderAnswer(v, node, str(item.text));
      frag.appendChild(node);
    } else {
      const card = toolCard(item);
      frag.appendChild(card);
      if (v.state.busy && item.result === undefined && i === items.length - 1) {
        v.running = card;
      } else {
        for (const img of finishTool(v, card, item.result, item.failed, item.images)) frag.appendChild(img);
      }
    }
  }
  return frag;
}

function drawOlder(v, items, end, no) {
  setTimeout(() => {
    if (v.fillNo !== no) return;
    const start = Math.max(0, end - OLDER_BATCH);
    const frag = drawItems(v, items, start, end);
    const current = isCurrent(v);
    const box = scrollBox();
    const fromEnd = current && !isAtEnd() ? box.scrollHeight - box.scrollTop : 0;
    v.chat.insertBefore(frag, v.chat.firstChild);
    if (current && isAtEnd()) toEnd();
    else if (current) box.scrollTop = box.scrollHeight - fromEnd;
    if (start > 0) drawOlder(v, items, start, no);
  }, 0);
}

export function fill(v) {
  const s = v.state;
  v.fillNo++;
  v.chat.replaceChildren();
  v.tools.clear();
  v.textEl = null;
  v.raw = '';
  v.thoughtEl = null;
  v.thinking = null;
  v.running = null;
  const items = Array.isArray(s.items) ? s.items : [];
  const first = Math.max(0, items.length - FIRST_ITEMS);
  v.chat.appendChild(drawItems(v, items, first, items.length));
  if (first > 0) drawOlder(v, items, first, v.fillNo);
  if (!items.length) v.chat.appendChild(startScreen(v));
  const perms = Array.isArray(s.perms) ? s.perms : [];
  if (s.busy && !perms.length) showBusy(v);
  for (const p of perms) add(v, permCard(v, p));
  v.bg.clear();
  for (const info of Array.isArray(s.bg) ? s.bg : []) v.bg.set(info.id, { info, out: '' });
  if (s.canRedo) redoNote(v);
}
