// The field under the chat: it grows with its text, takes mentions, and sends
// on Enter, or runs the slash command it holds.

import { tx } from './lang.js';
import { $ } from './dom.js';
import { runCommand, usableCommands } from './core.js';
import { busy } from './view.js';
import { note } from './log.js';
import { closeSuggest, onInput, suggestKey } from './suggest.js';
import { submit } from './send.js';

const FIELD_MAX = 220;
const WORKING = 'Die KI arbeitet gerade. Erst stoppen oder warten.';

export function inputField() {
  return $('input');
}

export function grow() {
  const input = inputField();
  if (!input.offsetParent) return;
  input.style.height = 'auto';
  const full = input.scrollHeight;
  input.style.height = Math.min(full, FIELD_MAX) + 'px';
  input.style.overflowY = full > FIELD_MAX ? 'auto' : 'hidden';
}

export function mention(path) {
  return '@' + (/\s/.test(path) ? '"' + path + '"' : path) + ' ';
}

export function insertAtCursor(text) {
  const input = inputField();
  const start = input.selectionStart ?? input.value.length;
  const end = input.selectionEnd ?? start;
  const before = input.value.slice(0, start);
  const pad = before !== '' && !/\s$/.test(before) ? ' ' : '';
  input.value = before + pad + text + input.value.slice(end);
  const at = start + pad.length + text.length;
  input.setSelectionRange(at, at);
  grow();
}

// The command and its trimmed argument, or null when the text goes to the model.
export function parseCommand(v, text) {
  const m = /^\/(\S+)(?:\s+([\s\S]*))?$/.exec(text);
  if (!m) return null;
  const name = m[1].toLowerCase();
  const cmd = usableCommands(v).find(c => c.name === name || c.shown === name);
  if (!cmd) return null;
  const arg = (m[2] || '').trim();
  if (arg && !cmd.arg) return null;
  return { cmd, arg };
}

// Runs a command typed in the field; the field and its suggestions empty first.
export function runTyped(v, cmd, arg) {
  inputField().value = '';
  grow();
  closeSuggest();
  if (cmd.idle && busy(v)) {
    note(v, tx(WORKING));
    return;
  }
  runCommand(cmd.name, v, arg);
}

function onFieldKey(e) {
  if (e.isComposing || suggestKey(e)) return;
  if (e.key === 'Enter' && !e.shiftKey) {
    e.preventDefault();
    submit();
  }
}

const input = inputField();
input.setAttribute('aria-autocomplete', 'list');
input.setAttribute('aria-controls', 'menu');
$('menu').setAttribute('role', 'listbox');
input.addEventListener('input', onInput);
input.addEventListener('keydown', onFieldKey);
input.addEventListener('blur', closeSuggest);
$('btnSend').addEventListener('click', submit);
