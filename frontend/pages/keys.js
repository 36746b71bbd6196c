// The page's keyboard: an open menu takes the arrows and Escape first; while
// a dialog or a screen stands in front, shortcuts wait.

import { $ } from './dom.js';
import { keyRun, onKey } from './core.js';
import { menuKey } from './menus.js';

function blocked() {
  if (document.querySelector('dialog[open], #shellDialog')) return true;
  return !$('login').hidden || !$('welcome').hidden;
}

function shortcut(e) {
  if (menuKey(e)) {
    e.preventDefault();
    return;
  }
  if (blocked()) return;
  const run = keyRun(e);
  if (run && run(e) !== false) e.preventDefault();
}

onKey('Ctrl+l', () => $('input').focus());
document.addEventListener('keydown', shortcut);
