// The pop-up menus: a button with data-drop opens the menu it names; arrows
// move inside, Escape and a click elsewhere close it.

import { $ } from './dom.js';

function menuButtons(menu) {
  return [...menu.querySelectorAll('button')].filter(b => !b.disabled && !b.hidden && b.offsetParent !== null);
}

export function closeMenus(except) {
  for (const opener of document.querySelectorAll('[data-drop]')) {
    const menu = $(opener.dataset.drop);
    if (!menu || menu === except) continue;
    menu.hidden = true;
    opener.setAttribute('aria-expanded', 'false');
  }
}

function openMenu() {
  for (const opener of document.querySelectorAll('[data-drop]')) {
    const menu = $(opener.dataset.drop);
    if (menu && !menu.hidden) return { opener, menu };
  }
  return null;
}

export function toggleMenu(opener) {
  const menu = $(opener.dataset.drop);
  const open = menu.hidden;
  closeMenus(menu);
  menu.hidden = !open;
  opener.setAttribute('aria-expanded', String(open));
  if (!open) return;
  const buttons = menuButtons(menu);
  const checked = buttons.find(b => b.getAttribute('aria-checked') === 'true');
  if (checked || buttons[0]) (checked || buttons[0]).focus();
}

// True when an open menu took the key.
export function menuKey(e) {
  const open = openMenu();
  if (!open) return false;
  if (e.key === 'Escape') {
    closeMenus();
    open.opener.focus();
    return true;
  }
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return false;
  const buttons = menuButtons(open.menu);
  if (!buttons.length) return true;
  const at = buttons.indexOf(document.activeElement);
  const step = e.key === 'ArrowDown' ? 1 : -1;
  buttons[(at + step + buttons.length) % buttons.length].focus();
  return true;
}

for (const opener of document.querySelectorAll('[data-drop]')) {
  opener.addEventListener('click', e => {
    e.stopPropagation();
    toggleMenu(opener);
  });
}
document.addEventListener('click', e => {
  if (!e.target.isConnected) return;
  if (e.target.closest('#modelMenu')) return;
  closeMenus();
});
