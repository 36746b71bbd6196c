// The chat log on screen: appending to a view's chat, following its end while
// the user is there, the busy line under the newest item, and notes.

import { LOC, core, tx } from './lang.js';
import { $, el, button } from './dom.js';
import { cur, isCurrent } from './view.js';

const END_SLACK = 90;
const FOLLOW_SLACK = 40;

// Whether the user is at the end of the shown chat.
let atEnd = true;

export function scrollBox() {
  return $('scroll');
}

export function atEndNow() {
  const box = scrollBox();
  return box.scrollHeight - box.scrollTop - box.clientHeight < END_SLACK;
}

export function isAtEnd() {
  return atEnd;
}

export function toEnd() {
  const box = scrollBox();
  box.scrollTop = box.scrollHeight;
  atEnd = true;
  $('toEnd').hidden = true;
}

// After the user scrolled or another chat came on screen at its old place.
export function notePlace() {
  atEnd = atEndNow();
  $('toEnd').hidden = atEnd;
}

// Appends a node, keeps the busy line last and follows the end when the user is there.
export function add(v, node, force) {
  v.chat.appendChild(node);
  if (v.thinking) v.chat.appendChild(v.thinking.el);
  follow(v, force);
}

export function follow(v, force) {
  if (!isCurrent(v)) return;
  if (force || atEnd) toEnd();
}

// Keeps a scrolling box at its end after a change when it was there before.
export function followBox(box) {
  const near = box.scrollHeight - box.scrollTop - box.clientHeight < FOLLOW_SLACK;
  return () => {
    if (near) box.scrollTop = box.scrollHeight;
  };
}

// ---- notes ----

// A line in the chat, with buttons given as [label, action(node)].
export function note(v, text, bad, buttons) {
  if (!v) return null;
  const node = el('div', bad ? 'note bad' : 'note');
  node.appendChild(el('span', '', text));
  for (const [label, action] of buttons || []) node.appendChild(button(label, 'mini', () => action(node)));
  add(v, node, bad);
  return node;
}

// ---- busy line ----

function busyCounter(line) {
  const parts = [];
  const secs = Math.floor((Date.now() - line.start) / 1000);
  if (secs > 1) parts.push(secs + ' s');
  if (line.tokens > 1) parts.push(tx('{0} Tokens', line.tokens.toLocaleString(LOC)));
  return parts.join(', ');
}

export function showBusy(v, text) {
  if (!v.thinking) {
    const node = el('div', 'busy');
    node.append(el('span', 'spin'), el('span', 'busytext'), el('span', 'busycount'));
    v.thinking = { el: node, start: Date.now(), tokens: 0 };
  }
  v.thinking.el.querySelector('.busytext').textContent = text || tx('Arbeitet …');
  v.thinking.el.querySelector('.busycount').textContent = busyCounter(v.thinking);
  add(v, v.thinking.el);
}

export function hideBusy(v) {
  if (!v.thinking) return;
  v.thinking.el.remove();
  v.thinking = null;
}

export function onProgress(v, p) {
  const text = String(p.text || '');
  if ((text === 'Schreibt' && v.textEl) || text === 'Denkt nach') {
    hideBusy(v);
    return;
  }
  const tokens = Number(p.tokens) || 0;
  if (!v.thinking) showBusy(v);
  if (tokens === 0) v.thinking.start = Date.now();
  v.thinking.tokens = tokens;
  v.thinking.el.querySelector('.busytext').textContent = core(text) + ' …';
  v.thinking.el.querySelector('.busycount').textContent = busyCounter(v.thinking);
}

export function tickBusy() {
  if (cur && cur.thinking) cur.thinking.el.querySelector('.busycount').textContent = busyCounter(cur.thinking);
}
