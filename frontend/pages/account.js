// The account: the line at the foot of the side bar (name, plan, credit), its
// dialog with signing out, and what happens when this PC is signed out.

import { core, tx } from './lang.js';
import { $, button, el, icon } from './dom.js';
import { api, onCommand, onSession, shell } from './core.js';
import { str } from './text.js';
import { cur } from './view.js';
import { note } from './log.js';
import { failed } from './errors.js';
import { dlgFrame, openModal } from './dialog.js';
import { closeMenus } from './menus.js';
import { openSettings, settingsChanged } from './settings.js';
import { gate } from './signin.js';

// What the account said last, and the number of the newest question (older answers are dropped).
const accountLast = { in: false, name: '', title: '', credit: '', low: false };
let accountNo = 0;

// The name of the signed-in user, when known.
export function accountName() {
  return accountLast.name;
}

export function drawAccount() {
  if (!cur) return Promise.resolve();
  const profile = cur.state.profile;
  const no = ++accountNo;
  return api().Account(profile).then(info => {
    if (no !== accountNo || !cur || cur.state.profile !== profile) return;
    info = info || {};
    if (info.in && !info.name) {
      accountLast.in = true;
    } else {
      Object.assign(accountLast, { in: !!info.in, name: str(info.name), title: str(info.title), credit: str(info.credit), low: !!info.low });
    }
    drawAccountLine();
  }).catch(err => failed(err, null));
}

function drawAccountLine() {
  const a = accountLast;
  const face = $('face');
  if (a.in && a.name) face.replaceChildren(document.createTextNode(a.name.charAt(0).toUpperCase()));
  else face.replaceChildren(icon('user'));
  $('meName').textContent = a.in ? a.name || tx('Mein Konto') : tx('Menü');
  $('meInfo').textContent = a.in ? [a.title, a.credit].filter(Boolean).join(', ') : tx('Eigener Server');
  $('btnMe').classList.toggle('low', a.in && a.low);
  const item = $('credit');
  item.hidden = !a.in;
  item.replaceChildren(icon('user'), el('span', '', [a.name || tx('Mein Konto'), a.credit].filter(Boolean).join(' · ')));
}

export function openAccount() {
  const dlg = $('account');
  const a = accountLast;
  const form = dlgFrame(dlg, tx('Dein Konto'));
  const facts = a.name ? [tx('Angemeldet als {0}', a.name)] : [];
  if (a.title || a.credit) facts.push([a.title, a.credit].filter(Boolean).join(': '));
  form.appendChild(el('p', '', facts.length ? facts.join('. ') : tx('Du bist angemeldet.')));
  form.appendChild(el('p', 'muted small', tx('Beim Abmelden bleiben deine Projekte und Chats auf diesem PC. Nur dieser PC wird abgemeldet.')));
  const error = el('p', 'error');
  const row = el('div', 'row');
  const close = button(tx('Schließen'), '', () => dlg.close());
  const web = button(tx('Konto im Browser'), '', async () => {
    try {
      await api().OpenAccount();
      dlg.close();
    } catch (err) {
      failed(err, error);
    }
  });
  const out = button(tx('Abmelden'), 'danger', async () => {
    out.disabled = true;
    let warning = '';
    try {
      warning = str(await api().Logout());
    } catch (err) {
      failed(err, error);
      out.disabled = false;
      return;
    }
    dlg.close();
    signedOut(warning ? core(warning) : tx('Du bist abgemeldet.'), false);
  });
  row.append(close, web, out);
  form.append(error, row);
  openModal(dlg, close);
}

async function signedOut(message, bad) {
  Object.assign(accountLast, { in: false, name: '', title: '', credit: '', low: false });
  drawAccountLine();
  await settingsChanged();
  if (cur && cur.state.needSetup) {
    gate(message + ' ' + tx('Die Anmeldung öffnet sich in deinem Browser. Danach geht es hier von selbst weiter.'));
  } else {
    note(cur, message, bad);
  }
}

// The command shows the account when signed in, else the settings.
onCommand('konto', () => {
  if (accountLast.in) openAccount();
  else openSettings();
});
onSession('done', () => drawAccount());
$('credit').addEventListener('click', () => {
  closeMenus();
  openAccount();
});
shell().EventsOn('signedOut', () => {
  for (const id of ['account', 'connect']) if ($(id).open) $(id).close();
  signedOut(tx('Dieser PC wurde von deinem Konto getrennt. Melde dich neu an.'), true);
});
