// A session's chat drawn from its snapshot. The snapshot holds the newest
// items only; the older ones come from the backend when the user asks for
// them, so that opening a long session costs what opening a short one does.

import { core, tx } from './lang.js';
import { button, el } from './dom.js';
import { api } from './core.js';
import { str } from './text.js';
import { isCurrent } from './view.js';
import { add, scrollBox, showBusy } from './log.js';
import { failed } from './errors.js';
import { finishThought, renderAnswer, thoughtCard } from './stream.js';
import { finishTool, toolCard } from './tools.js';
import { permCard } from './perms.js';
import { userBubble } from './bubbles.js';
import { redoNote } from './undo.js';
import { startScreen } from './start.js';

// Draws items into a fragment; `newest`: they end the history, so a last
// tool call without result may still run.
function drawItems(v, items, newest) {
  const frag = document.createDocumentFragment();
  for (let i = 0; i < items.length; i++) {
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
      if (newest && v.state.busy && item.result === undefined && i === items.length - 1) {
        v.running = card;
      } else {
        for (const img of finishTool(v, card, item.result, item.failed, item.images)) frag.appendChild(img);
      }
    }
  }
  return frag;
}

// The row above the drawn items that fetches the ones before them.
function olderRow(v) {
  const row = el('div', 'older');
  const more = button(tx('Frühere Nachrichten laden'), 'mini', () => loadOlder(v, row, more));
  row.appendChild(more);
  return row;
}

async function loadOlder(v, row, more) {
  const no = v.fillNo;
  more.disabled = true;
  let reply;
  try {
    reply = await api().OlderItems(v.sid, v.from);
  } catch (err) {
    more.disabled = false;
    failed(err, v);
    return;
  }
  if (v.fillNo !== no) return;
  const items = Array.isArray(reply.items) ? reply.items : [];
  const box = scrollBox();
  const current = isCurrent(v);
  // The user reads where they were: the new items grow the chat above them.
  const fromEnd = box.scrollHeight - box.scrollTop;
  row.after(drawItems(v, items, false));
  v.from = Math.max(0, Number(reply.from) || 0);
  if (v.from === 0 || !items.length) row.remove();
  else more.disabled = false;
  if (current) box.scrollTop = box.scrollHeight - fromEnd;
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
  v.from = Math.max(0, Number(s.itemsFrom) || 0);
  if (v.from > 0) v.chat.appendChild(olderRow(v));
  v.chat.appendChild(drawItems(v, items, true));
  if (!items.length && !v.from) v.chat.appendChild(startScreen(v));
  const perms = Array.isArray(s.perms) ? s.perms : [];
  if (s.busy && !perms.length) showBusy(v);
  for (const p of perms) add(v, permCard(v, p));
  v.bg.clear();
  for (const info of Array.isArray(s.bg) ? s.bg : []) v.bg.set(info.id, { info, out: '' });
  if (s.canRedo) redoNote(v);
}
