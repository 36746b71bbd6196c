// Resetting files and chat to before a message, and taking that back.

import { tx } from './lang.js';
import { $, button, el } from './dom.js';
import { api, onCommand } from './core.js';
import { busy, isCurrent } from './view.js';
import { note } from './log.js';
import { failed } from './errors.js';
import { dlgFrame, openModal } from './dialog.js';
import { call, show } from './show.js';

export async function openUndo(v, turn, text) {
  if (!v || !v.sid) return;
  if (busy(v)) {
    note(v, tx('Die KI arbeitet gerade. Erst stoppen oder warten.'));
    return;
  }
  let files;
  try {
    files = await api().UndoPreview(v.sid, turn);
  } catch (err) {
    failed(err, v);
    return;
  }
  files = Array.isArray(files) ? files : [];
  const dlg = $('undo');
  const form = dlgFrame(dlg, tx('Vor diese Nachricht zurücksetzen?'));
  if (!files.length) {
    form.appendChild(el('p', '', tx('Seit dieser Nachricht hat die KI keine Dateien geändert.')));
  } else {
    const list = el('ul', 'undolist');
    for (const f of files) {
      const li = el('li');
      li.appendChild(el('code', '', f.path));
      li.appendChild(document.createTextNode(f.delete ? tx(' wird gelöscht, gab es vorher nicht') : tx(' bekommt den alten Stand')));
      if (f.conflict) li.appendChild(el('div', 'warn small', tx('Wurde danach noch von jemand anderem geändert, das geht verloren.')));
      list.appendChild(li);
    }
    form.appendChild(list);
  }
  form.appendChild(el('p', 'muted small', tx('Was Befehle an Dateien geändert haben, wird nicht zurückgesetzt. Das Zurücksetzen selbst kannst du bis zur nächsten Nachricht wieder aufheben.')));
  const error = el('p', 'error');
  const row = el('div', 'row');
  const cancel = button(tx('Abbrechen'), '', () => dlg.close());
  row.appendChild(cancel);
  const run = async chat => {
    for (const b of row.querySelectorAll('button')) b.disabled = true;
    error.textContent = '';
    try {
      const state = await api().Undo(v.sid, turn, chat);
      dlg.close();
      v.draft = '';
      if (isCurrent(v)) $('input').value = '';
      const shown = show(state, true);
      if (chat && shown && isCurrent(shown) && $('input').value === '') {
        $('input').value = text;
        shown.draft = text;
      }
    } catch (err) {
      failed(err, error);
      for (const b of row.querySelectorAll('button')) b.disabled = false;
    }
  };
  if (files.length) row.appendChild(button(tx('Nur Dateien'), '', () => run(false)));
  row.appendChild(button(files.length ? tx('Dateien und Chat') : tx('Chat zurücksetzen'), 'primary', () => run(true)));
  form.append(error, row);
  openModal(dlg, cancel);
}

// The note after a reset, until the next message.
export function redoNote(v) {
  const node = note(v, tx('Zurückgesetzt.'), false, [[tx('Doch wiederherstellen'), () => call(api().Redo(v.sid), true)]]);
  node.classList.add('redonote');
}

// The command resets the last message.
onCommand('zurück', v => {
  const bubbles = v.chat.querySelectorAll('.user');
  const last = bubbles[bubbles.length - 1];
  if (!last) {
    note(v, tx('Es gibt noch keine Nachricht.'));
    return;
  }
  openUndo(v, Number(last.dataset.turn), last.querySelector('.bubble').textContent);
});
