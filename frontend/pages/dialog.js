// The one helper for every dialog: native <dialog> elements, so the browser
// keeps the rest of the page inert; the focus is moved in, kept inside and
// given back. And the form parts the dialogs are built from.

import { tx } from './lang.js';
import { $, el } from './dom.js';

function focusables(root) {
  const list = root.querySelectorAll('button, input, select, textarea, summary, [tabindex]:not([tabindex="-1"])');
  return [...list].filter(node => !node.disabled && !node.hidden && node.offsetParent !== null && !node.closest('[hidden]'));
}

// Opens a dialog with the focus on `first` and gives the focus back when it closes.
export function openModal(dlg, first) {
  if (!dlg.open) {
    const back = document.activeElement;
    dlg.addEventListener('close', () => {
      const open = document.querySelectorAll('dialog[open]');
      const top = open.length ? open[open.length - 1] : null;
      if (back && back.isConnected && (!top || top.contains(back))) back.focus();
    }, { once: true });
    dlg.showModal();
  }
  const target = first || focusables(dlg)[0];
  if (target) target.focus();
}

// Tab and Shift Tab go round inside the open dialog or the screen in front.
function trapTab(e) {
  if (e.key !== 'Tab') return;
  const dialogs = [...document.querySelectorAll('dialog[open]')];
  const root = dialogs.length ? dialogs[dialogs.length - 1] : [$('welcome'), $('login')].find(s => !s.hidden);
  if (!root) return;
  const list = focusables(root);
  if (!list.length) return;
  const first = list[0];
  const last = list[list.length - 1];
  const inside = root.contains(document.activeElement);
  if (e.shiftKey && (document.activeElement === first || !inside)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
    e.preventDefault();
    first.focus();
  }
}

// Empties the dialog into a form with its title.
export function dlgFrame(dlg, title) {
  const form = el('form', 'dlg');
  form.method = 'dialog';
  const heading = el('h2', 'dlgtitle', title);
  heading.id = dlg.id + 'Title';
  dlg.setAttribute('aria-labelledby', heading.id);
  form.appendChild(heading);
  dlg.replaceChildren(form);
  return form;
}

export function field(labelText, input, hint) {
  const label = el('label', 'field');
  label.appendChild(el('span', 'fieldname', labelText));
  label.appendChild(input);
  if (hint) label.appendChild(el('small', 'muted', hint));
  return label;
}

export function textInput(value, max) {
  const input = el('input');
  input.type = 'text';
  input.spellcheck = false;
  if (max) input.maxLength = max;
  input.value = value === undefined || value === null ? '' : String(value);
  return input;
}

export function checkRow(labelText, checked, hint) {
  const label = el('label', 'check');
  const box = el('input');
  box.type = 'checkbox';
  box.checked = !!checked;
  const words = el('span', 'checktext');
  words.appendChild(el('span', '', labelText));
  if (hint) words.appendChild(el('small', 'muted', hint));
  label.append(box, words);
  return { label, box };
}

export function selectOf(choices, value) {
  const select = el('select');
  for (const [key, text] of choices) {
    const option = el('option', '', text);
    option.value = key;
    select.appendChild(option);
  }
  select.value = value;
  return select;
}

// A radio button with a title and a small text, as the choices of the wizards.
export function radioChoice(name, value, checked, title, text, disabled, onPick) {
  const label = el('label', 'choice');
  const radio = el('input');
  radio.type = 'radio';
  radio.name = name;
  radio.value = value;
  radio.checked = checked;
  radio.disabled = !!disabled;
  radio.addEventListener('change', () => { if (radio.checked) onPick(); });
  const words = el('span', 'qtext');
  words.appendChild(el('span', 'choicename', title));
  if (text) words.appendChild(el('small', 'muted', text));
  label.append(radio, words);
  return label;
}

// Resolves to true only for the confirm button.
export function ask(title, text, confirmLabel) {
  const dlg = $('confirm');
  dlg.querySelector('.dlgtitle').textContent = title;
  dlg.querySelector('.dlgtext').textContent = text;
  dlg.querySelector('.dlgok').textContent = confirmLabel;
  dlg.returnValue = '';
  return new Promise(resolve => {
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok'), { once: true });
    openModal(dlg, dlg.querySelector('.dlgcancel'));
  });
}

// `action` gets the field's text when the user confirms.
export function openRename(name, heading, action) {
  const dlg = $('rename');
  const input = dlg.querySelector('.dlgname');
  dlg.querySelector('.dlgtitle').textContent = heading || tx('Sitzung umbenennen');
  input.value = String(name || '').slice(0, 100);
  dlg.returnValue = '';
  dlg.addEventListener('close', () => {
    if (dlg.returnValue === 'ok') action(input.value);
  }, { once: true });
  openModal(dlg, input);
  input.select();
}

document.addEventListener('keydown', trapTab);
$('rename').querySelector('.dlgcancel').addEventListener('click', () => $('rename').close('cancel'));
