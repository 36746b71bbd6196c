// The user's messages in the chat, with copying and resetting to before them.

import { tx } from './lang.js';
import { button, el, flash } from './dom.js';
import { shell } from './core.js';
import { zoomable } from './pictures.js';
import { openUndo } from './undo.js';

const LONG_TEXT = 1200;
const LONG_LINES = 14;

export function userBubble(v, text, turn, images) {
  const box = el('div', 'user');
  box.dataset.turn = String(turn || 0);
  if (images && images.length) {
    const pics = el('div', 'userpics');
    for (const src of images) {
      if (!String(src).startsWith('data:image/')) continue;
      const img = zoomable(el('img'));
      img.src = src;
      img.alt = tx('Mitgeschicktes Bild');
      pics.appendChild(img);
    }
    box.appendChild(pics);
  }
  const bubble = el('div', 'bubble', text);
  bubble.hidden = text === '';
  box.appendChild(bubble);
  if (text.length > LONG_TEXT || text.split('\n').length > LONG_LINES) {
    bubble.classList.add('folded');
    const more = button(tx('Ganz anzeigen'), 'link', () => {
      const folded = bubble.classList.toggle('folded');
      more.textContent = folded ? tx('Ganz anzeigen') : tx('Einklappen');
    });
    box.appendChild(more);
  }
  const acts = el('div', 'useracts');
  const copy = button(tx('Kopieren'), 'link', () => shell().ClipboardSetText(text).then(() => flash(copy)));
  const reset = button(tx('Zurücksetzen'), 'link', () => openUndo(v, Number(box.dataset.turn), text));
  reset.title = tx('Dateien und Chat auf den Stand vor dieser Nachricht bringen');
  acts.append(copy, reset);
  box.appendChild(acts);
  return box;
}
