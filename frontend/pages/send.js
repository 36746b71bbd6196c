// Sending a message, and the queue of messages typed while the agent works.

import { tx } from './lang.js';
import { $, el, removeButton } from './dom.js';
import { api, onShow } from './core.js';
import { str } from './text.js';
import { busy, cur, isCurrent } from './view.js';
import { add, hideBusy, showBusy } from './log.js';
import { failed } from './errors.js';
import { userBubble } from './bubbles.js';
import { drawBusy, drawHead } from './head.js';
import { reloadSoon } from './sessions.js';
import { grow, inputField, parseCommand, runTyped } from './composer.js';
import { closeSuggest } from './suggest.js';
import { drawAttach } from './attach.js';

function attachedText(a) {
  return tx('Angehängte Datei {0}:', a.name) + '\n```\n' + a.text + '\n```';
}

export function submit() {
  const v = cur;
  const input = inputField();
  const text = input.value.trim();
  if (!v || !v.sid || (text === '' && !v.attach.length)) return;
  const command = parseCommand(v, text);
  if (command) {
    runTyped(v, command.cmd, command.arg);
    return;
  }
  const message = [text, ...v.attach.filter(a => !a.data).map(attachedText)].filter(part => part !== '').join('\n\n');
  const pictures = v.attach.filter(a => a.data).map(a => a.data);
  input.value = '';
  v.draft = '';
  v.attach = [];
  closeSuggest();
  drawAttach(v);
  grow();
  if (busy(v)) {
    v.queue.push({ text: message, images: pictures });
    drawQueue(v);
    return;
  }
  sendText(v, message, pictures);
}

export function sendText(v, text, pictures = []) {
  if (!v || !v.sid) return;
  v.state.busy = true;
  for (const node of v.chat.querySelectorAll('.start, .redonote')) node.remove();
  for (const node of v.chat.querySelectorAll('.plannote')) {
    if (node.classList.contains('bad')) node.querySelectorAll('button').forEach(b => b.remove());
    else node.remove();
  }
  const bubble = userBubble(v, text, 0, pictures);
  add(v, bubble, true);
  showBusy(v);
  if (isCurrent(v)) {
    $('stats').textContent = '';
    $('tip').textContent = '';
    drawBusy();
  }
  const sent = pictures.length ? api().SendImages(v.sid, text, pictures) : api().Send(v.sid, text);
  sent.then(turn => {
    bubble.dataset.turn = String(turn);
  }).catch(err => {
    bubble.remove();
    hideBusy(v);
    v.state.busy = false;
    failed(err, v);
    for (const data of pictures) v.attach.push({ name: tx('Bild'), data });
    if (isCurrent(v)) {
      drawBusy();
      drawAttach(v);
      if (inputField().value === '') {
        inputField().value = text;
        grow();
      }
    }
  });
  if (!v.state.title) {
    v.state.title = text.split('\n')[0].slice(0, 60) || tx('Bild');
    if (isCurrent(v)) drawHead();
  }
  reloadSoon();
}

// After a turn: true when a queued message went out. A turn that ended with an
// error or a stop gives the whole queue back to the field.
export function sendQueued(v, end = {}) {
  if (!v.queue.length) return false;
  if (end.canceled || str(end.error)) {
    const queued = v.queue;
    v.queue = [];
    const text = queued.map(q => q.text).filter(t => t !== '').join('\n\n');
    for (const q of queued) for (const data of q.images) v.attach.push({ name: tx('Bild'), data });
    if (isCurrent(v)) {
      const input = inputField();
      input.value = [text, input.value].filter(t => t !== '').join('\n\n');
      drawQueue(v);
      drawAttach(v);
      grow();
    } else {
      v.draft = [text, v.draft].filter(t => t !== '').join('\n\n');
    }
    return false;
  }
  const next = v.queue.shift();
  if (isCurrent(v)) drawQueue(v);
  sendText(v, next.text, next.images);
  return true;
}

function drawQueue(v) {
  if (!isCurrent(v)) return;
  const box = $('queue');
  box.replaceChildren();
  v.queue.forEach((q, i) => {
    const chip = el('div', 'chip queued');
    const first = q.text.split('\n')[0];
    chip.appendChild(el('span', 'chiptext', first ? tx('Danach: {0}', first) : tx('Bild')));
    chip.appendChild(removeButton(tx('Nicht senden'), () => {
      v.queue.splice(v.queue.indexOf(q), 1);
      drawQueue(v);
    }));
    chip.dataset.at = String(i);
    box.appendChild(chip);
  });
}

onShow(drawQueue);
