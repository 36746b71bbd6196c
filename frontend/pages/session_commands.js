// Commands on the session as a whole: freeing the model's memory, having the
// project's rules written down, and saving the chat as a file.

import { tx } from './lang.js';
import { api, onCommand } from './core.js';
import { busy, isCurrent } from './view.js';
import { hideBusy, note, showBusy } from './log.js';
import { failed } from './errors.js';
import { drawBusy } from './head.js';
import { sendText } from './send.js';

const NOTES_PROMPT = 'Sieh dir das Projekt an und schreib eine Datei VARNIX.md im Projektordner: worum es geht, wie man es startet, baut und testet, wie es aufgebaut ist und welche Regeln beim Programmieren gelten. Kurz und nur, was du im Projekt wirklich gefunden hast. Gibt es sie schon, verbessere sie.';

function compact(v) {
  if (busy(v)) {
    note(v, tx('Die KI arbeitet gerade. Erst stoppen oder warten.'));
    return;
  }
  v.state.busy = true;
  showBusy(v, tx('Fasst zusammen …'));
  if (isCurrent(v)) drawBusy();
  api().Compact(v.sid).catch(err => {
    v.state.busy = false;
    hideBusy(v);
    if (isCurrent(v)) drawBusy();
    failed(err, v);
  });
}

async function exportChat(v) {
  try {
    const path = await api().ExportSession(v.sid);
    if (path) note(v, tx('Gespeichert: {0}', path));
  } catch (err) {
    failed(err, v);
  }
}

onCommand('zusammenfassen', compact);
onCommand('notizen', v => sendText(v, tx(NOTES_PROMPT)));
onCommand('speichern', exportChat);
