// The help: the shortcuts, the slash commands, and looking for a new version.

import { core, tx } from './lang.js';
import { $, button, el } from './dom.js';
import { allCommands, onCommand, onKey } from './core.js';
import { cur } from './view.js';
import { failed } from './errors.js';
import { dlgFrame, openModal } from './dialog.js';
import { closeMenus } from './menus.js';
import { checkUpdate, openUpdate } from './update.js';

const HELP_KEYS = [
  ['Enter', 'Nachricht senden. Arbeitet die KI noch, kommt sie danach dran.'], ['Umschalt Enter', 'Neue Zeile'],
  ['Esc', 'Arbeit stoppen'], ['Strg N', 'Neue Sitzung'], ['Strg O', 'Ordner öffnen'], ['Strg P', 'Alle Projekte'],
  ['Strg B', 'Zwischen Chat und Schmiede wechseln'], ['Strg K', 'Sitzungen durchsuchen'], ['Strg L', 'Ins Eingabefeld'],
  ['Strg M', 'Modus wechseln'], ['Strg 1 bis 5', 'Dateien, Änderungen, Hintergrund, Vorschau, Versionen'],
  ['Strg ,', 'Einstellungen'], ['F1', 'Diese Hilfe'],
];
function helpTable(rows) {
  const table = el('table', 'helptable');
  for (const [key, text] of rows) {
    const tr = el('tr');
    const th = el('th');
    th.appendChild(el('kbd', '', key));
    tr.append(th, el('td', '', text));
    table.appendChild(tr);
  }
  return table;
}

export function openHelp() {
  const dlg = $('help');
  const form = dlgFrame(dlg, tx('Hilfe'));
  form.classList.add('helpdlg');
  form.appendChild(el('h3', '', tx('Tastenkürzel')));
  form.appendChild(helpTable(HELP_KEYS.map(([k, t]) => [tx(k), tx(t)])));
  form.appendChild(el('h3', '', tx('Befehle im Eingabefeld')));
  form.appendChild(helpTable(allCommands().map(c => ['/' + c.shown, tx(c.text)])));
  form.appendChild(el('h3', '', tx('Dateien erwähnen')));
  form.appendChild(el('p', '', tx('Tipp @ und einen Teil des Namens, oder zieh Dateien ins Fenster. Textdateien von außerhalb des Projekts werden angehängt. Bilder kannst du hineinziehen oder mit Strg V einfügen.')));
  const row = el('div', 'row versionline');
  row.appendChild(el('span', 'muted', 'varnix ' + ((cur && cur.state.version) || '')));
  const answer = el('span', 'small');
  answer.setAttribute('role', 'status');
  const look = button(tx('Nach neuer Version suchen'), 'mini', async () => {
    look.disabled = true;
    answer.className = 'small';
    answer.textContent = tx('Suche …');
    try {
      const found = await checkUpdate(true);
      if (found && found.manual) {
        answer.textContent = tx('Version {0} ist da.', found.version) + ' ' + core(found.manual);
        look.disabled = false;
        return;
      }
      if (found) {
        dlg.close();
        openUpdate();
        return;
      }
      answer.textContent = tx('Du hast die neueste Version');
    } catch (err) {
      answer.classList.add('error');
      answer.textContent = tx('{0} Noch einmal versuchen', failed(err, null));
    }
    look.disabled = false;
  });
  const close = button(tx('Schließen'), '', () => dlg.close());
  row.append(look, answer, el('span', 'grow'), close);
  form.appendChild(row);
  openModal(dlg, close);
}

onCommand('hilfe', () => openHelp());
onKey('F1', openHelp);
$('btnHelp').addEventListener('click', () => {
  closeMenus();
  openHelp();
});
