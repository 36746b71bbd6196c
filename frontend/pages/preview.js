// The preview tab: a page of the project or a dev server on this machine in
// a frame, reloaded after every change.

import { tx } from './lang.js';
import { $, button } from './dom.js';
import { api, onCommand, onSession, shell } from './core.js';
import { cur, isCurrent } from './view.js';
import { note } from './log.js';
import { failed } from './errors.js';
import { onPane, openTab, panelView, tabOpen } from './panel.js';

const RELOAD_DELAY = 500;
const LOCAL_ADDRESS = /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?(\/|$)/i;

export async function showWeb(v, what) {
  const text = String(what || '').trim() || 'index.html';
  let address;
  if (/^https?:/i.test(text)) {
    if (!LOCAL_ADDRESS.test(text)) {
      note(v, tx('In der Vorschau gehen nur Projektdateien und Adressen auf diesem PC (localhost).'), true);
      return;
    }
    address = text;
  } else {
    try {
      address = await api().Preview(v.sid, text);
    } catch (err) {
      failed(err, v);
      return;
    }
  }
  v.preview = text;
  v.web = String(address);
  if (isCurrent(v)) {
    $('web').setAttribute('src', 'about:blank');
    openTab('web');
  }
}

export function previewFile(v, path) {
  showWeb(v, path);
}

function drawWeb(v) {
  const frame = $('web');
  $('webUrl').value = v.preview || '';
  $('webOut').hidden = true;
  $('webOpen').disabled = !v.web;
  $('webEmpty').hidden = !!v.web;
  frame.hidden = !v.web;
  if (!v.web) {
    $('webEmpty').textContent = tx('Zeig hier eine Webseite aus deinem Projekt oder einen laufenden Dev-Server an. Nach jeder Änderung lädt sie neu.');
    return;
  }
  if (frame.getAttribute('src') !== v.web) frame.setAttribute('src', v.web);
}

export function reloadPreview(v) {
  clearTimeout(v.webTimer);
  v.webTimer = setTimeout(() => {
    if (tabOpen(v, 'web') && v.web) $('web').setAttribute('src', v.web);
  }, RELOAD_DELAY);
}

function wireBar() {
  const bar = $('webBar');
  const url = $('webUrl');
  url.placeholder = tx('index.html oder http://127.0.0.1:5173');
  url.setAttribute('aria-label', tx('Adresse'));
  const showIt = () => { if (panelView()) showWeb(cur, url.value); };
  const go = button(tx('Anzeigen'), 'mini', showIt);
  go.id = 'webGo';
  const outside = button(tx('Im Browser'), 'mini', () => { if (cur && cur.web) shell().BrowserOpenURL(cur.web); });
  outside.id = 'webOpen';
  bar.append(go, outside);
  url.addEventListener('keydown', e => {
    if (e.key === 'Enter') {
      e.preventDefault();
      showIt();
    }
  });
}

onPane('web', drawWeb);
onCommand('vorschau', (v, arg) => showWeb(v, arg));
onSession('file', reloadPreview);
wireBar();
