// What varnix learned about a folder (commands and files that proved
// themselves), and forgetting it.

import { core, tx } from './lang.js';
import { api, onCommand } from './core.js';
import { note } from './log.js';
import { failed } from './errors.js';
import { ask } from './dialog.js';

export async function showLearned(v) {
  if (!v || !v.sid) {
    note(v, tx('Erst einen Projektordner öffnen.'), true);
    return;
  }
  let notes;
  try {
    notes = await api().Learned(v.sid);
  } catch (err) {
    failed(err, v);
    return;
  }
  notes = Array.isArray(notes) ? notes : [];
  if (!notes.length) {
    note(v, tx('Noch nichts gemerkt. varnix merkt sich Befehle und Dateien, sobald sie sich in zwei Aufträgen bewährt haben.'));
    return;
  }
  const yes = await ask(tx('Zu diesem Ordner gelernt'), notes.map(n => '• ' + core(String(n))).join('\n'), tx('Alles vergessen'));
  if (!yes) return;
  try {
    await api().Forget(v.sid);
    note(v, tx('Vergessen.'));
  } catch (err) {
    failed(err, v);
  }
}

onCommand('gelernt', showLearned);
