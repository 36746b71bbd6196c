// The sign-in screen that stands in front of everything while no model is
// set up, and connecting the varnix account in the browser.

import { core, tx } from './lang.js';
import { $, button, el } from './dom.js';
import { api, shell } from './core.js';
import { cur } from './view.js';
import { failed } from './errors.js';
import { dlgFrame, openModal } from './dialog.js';
import { openSettingsForOwnServer, settingsChanged } from './settings.js';

function welcomeShows() {
  return !$('welcome').hidden;
}

function setInert(on) {
  $('app').inert = on;
}

// The sign-in screen stands in front of everything while no model is set up.
export function gate(text) {
  if (welcomeShows()) return;
  const need = !!(cur && cur.state.needSetup);
  const screen = $('login');
  const was = !screen.hidden;
  if (!need) {
    screen.hidden = true;
    setInert(false);
    if (was && !$('composer').hidden) $('input').focus();
    return;
  }
  const profiles = cur && Array.isArray(cur.state.profiles) ? cur.state.profiles : [];
  $('loginOwn').textContent = profiles.length > 1 ? tx('Mit eigenem Server weiterarbeiten') : tx('Eigenen Server benutzen');
  if (!was || text) {
    $('loginText').textContent = text || tx('Die Anmeldung öffnet sich in deinem Browser. Danach geht es hier von selbst weiter.');
    $('loginError').textContent = '';
  }
  screen.hidden = false;
  setInert(true);
  if (!was) $('loginGo').focus();
}

// Makes the first server that is not the account active; without one a new profile is set up.
export async function useOwnServer() {
  let cfg;
  try {
    cfg = await api().GetSettings();
  } catch (err) {
    failed(err, $('loginError'));
    return;
  }
  const own = (cfg.profiles || []).find(p => !p.account);
  if (!own) {
    await openSettingsForOwnServer();
    return;
  }
  cfg.active = own.name;
  try {
    await api().SaveSettings(cfg);
  } catch (err) {
    failed(err, $('loginError'));
    return;
  }
  await settingsChanged();
}

// The attempt to connect the account while its dialog is open.
let connecting = null;

export function connectAccount(fresh) {
  const dlg = $('connect');
  const form = dlgFrame(dlg, fresh ? tx('Konto im Browser anlegen') : tx('Im Browser anmelden'));
  form.appendChild(el('p', '', fresh ? tx('Leg dort dein Konto an und klick auf „Verbinden“. Dieses Fenster schließt sich dann von selbst.')
    : tx('Melde dich dort an und klick auf „Verbinden“. Dieses Fenster schließt sich dann von selbst.')));
  const row = el('div', 'row');
  const cancel = button(tx('Abbrechen'), '', () => dlg.close());
  row.appendChild(cancel);
  form.appendChild(row);
  const attempt = { fresh };
  connecting = attempt;
  if (!dlg.open) {
    dlg.addEventListener('close', () => {
      connecting = null;
      api().CancelConnect().catch(err => failed(err, null));
    }, { once: true });
  }
  openModal(dlg, cancel);
  api().ConnectAccount(!!fresh).catch(err => {
    const text = failed(err, null);
    if (connecting === attempt) connectFailed(text);
  });
}

function connectFailed(message) {
  const dlg = $('connect');
  const fresh = connecting ? connecting.fresh : false;
  const form = dlgFrame(dlg, tx('Das hat nicht geklappt'));
  form.appendChild(el('p', 'error', message));
  const row = el('div', 'row');
  const close = button(tx('Schließen'), '', () => dlg.close());
  const again = button(tx('Noch einmal versuchen'), 'primary', () => connectAccount(fresh));
  row.append(close, again);
  form.appendChild(row);
  again.focus();
}

function onAccountEvent(p) {
  if (!connecting) return;
  const error = p && p.error ? String(p.error) : '';
  if (error) {
    connectFailed(core(error));
    return;
  }
  $('connect').close();
  settingsChanged();
}

shell().EventsOn('account', onAccountEvent);
$('loginGo').addEventListener('click', () => connectAccount(false));
$('loginNew').addEventListener('click', () => connectAccount(true));
$('loginOwn').addEventListener('click', useOwnServer);
