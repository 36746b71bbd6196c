// A new version of varnix: the button that offers it and the dialog that
// installs it.

import { tx } from './lang.js';
import { $, button, el } from './dom.js';
import { api, shell } from './core.js';
import { failed } from './errors.js';
import { dlgFrame, openModal } from './dialog.js';

const CHECK_EVERY = 6 * 3600 * 1000;

// The version on offer (null: none), and whether it is being installed.
let offer = null;
let installing = false;

// The version found; `manual` says how to get it where varnix cannot install
// it itself (a build from the sources, a folder only root may change): that
// one is no offer.
export function checkUpdate(force) {
  return api().CheckUpdate(!!force).then(info => {
    const found = info && info.version ? { version: String(info.version), mb: info.mb, manual: String(info.manual || '') } : null;
    offer = found && !found.manual ? found : null;
    const b = $('update');
    b.hidden = !offer;
    if (offer) b.textContent = tx('Version {0} ist da', offer.version);
    return found;
  });
}


export function openUpdate() {
  if (!offer) return;
  const dlg = $('updating');
  const form = dlgFrame(dlg, 'varnix ' + offer.version);
  form.appendChild(el('p', '', tx('varnix lädt {0} MB und startet dann neu. Chats und Einstellungen bleiben. Hintergrund-Befehle werden beendet.', offer.mb)));
  const bar = el('progress', 'progress');
  bar.max = 100;
  bar.value = 0;
  bar.hidden = true;
  const status = el('p', 'muted');
  status.setAttribute('role', 'status');
  const error = el('p', 'error');
  const row = el('div', 'row');
  const later = button(tx('Später'), '', () => dlg.close());
  const now = button(tx('Jetzt aktualisieren'), 'primary', async () => {
    installing = true;
    later.disabled = true;
    now.disabled = true;
    bar.hidden = false;
    status.textContent = tx('Wird geladen …');
    error.textContent = '';
    try {
      await api().InstallUpdate();
      status.textContent = tx('varnix startet neu …');
    } catch (err) {
      installing = false;
      later.disabled = false;
      now.disabled = false;
      bar.hidden = true;
      status.textContent = '';
      failed(err, error);
    }
  });
  row.append(later, now);
  form.append(bar, status, error, row);
  openModal(dlg, now);
}

function onUpdateProgress(p) {
  const bar = $('updating').querySelector('progress');
  if (bar) bar.value = Math.max(0, Math.min(100, Number(p && p.percent) || 0));
}

// Asks now and every few hours; a failed question is only logged, the next one comes.
export function watchUpdates() {
  const look = () => checkUpdate(false).catch(err => failed(err, null));
  look();
  setInterval(look, CHECK_EVERY);
}

shell().EventsOn('update', onUpdateProgress);
$('update').addEventListener('click', openUpdate);
$('updating').addEventListener('cancel', e => { if (installing) e.preventDefault(); });
