// The suggestion list under the field: slash commands and skills for "/",
// project files for "@".

import { tx } from './lang.js';
import { $, el } from './dom.js';
import { api, usableCommands } from './core.js';
import { str } from './text.js';
import { cur } from './view.js';
import { failed } from './errors.js';
import { grow, inputField, mention, runTyped } from './composer.js';

const SUGGEST_DELAY = 90;

// The list's items, the selected one, and the number of the newest lookup
// (older answers are dropped).
const suggest = { items: [], sel: 0, no: 0, timer: 0 };

export function closeSuggest() {
  suggest.no++;
  clearTimeout(suggest.timer);
  suggest.items = [];
  $('menu').hidden = true;
  $('menu').replaceChildren();
  inputField().setAttribute('aria-expanded', 'false');
}

function drawSuggest() {
  const box = $('menu');
  box.replaceChildren();
  if (!suggest.items.length) {
    closeSuggest();
    return;
  }
  suggest.items.forEach((item, i) => {
    const row = el('div', 'option');
    row.id = 'sugg' + i;
    row.setAttribute('role', 'option');
    row.setAttribute('aria-selected', String(i === suggest.sel));
    row.append(el('b', '', item.name), el('span', 'muted', item.info));
    row.addEventListener('mousedown', e => {
      e.preventDefault();
      item.pick();
    });
    box.appendChild(row);
  });
  box.hidden = false;
  inputField().setAttribute('aria-expanded', 'true');
  inputField().setAttribute('aria-activedescendant', 'sugg' + suggest.sel);
  const chosen = box.children[suggest.sel];
  if (chosen && chosen.scrollIntoView) chosen.scrollIntoView({ block: 'nearest' });
}

function showSuggest(items) {
  suggest.items = items;
  suggest.sel = 0;
  drawSuggest();
}

// Puts "/name " in the field for the argument to follow.
function startArgument(name) {
  inputField().value = '/' + name + ' ';
  closeSuggest();
  grow();
}

async function slashItems(v, typed) {
  const items = [];
  const taken = new Set();
  for (const c of usableCommands(v)) {
    taken.add(c.name);
    taken.add(c.shown);
    if (!c.shown.startsWith(typed)) continue;
    items.push({
      name: '/' + c.shown,
      info: tx(c.text),
      pick: () => {
        if (c.arg) {
          startArgument(c.shown);
          inputField().focus();
        } else {
          runTyped(v, c, '');
        }
      },
    });
  }
  let skills = [];
  try {
    const ext = await api().Extensions(v.sid);
    skills = ext && Array.isArray(ext.skills) ? ext.skills : [];
  } catch (err) {
    // Without the skills the list still offers the commands.
    failed(err, null);
  }
  for (const s of skills) {
    const name = str(s.name);
    if (!name || taken.has(name.toLowerCase()) || !name.toLowerCase().startsWith(typed)) continue;
    items.push({ name: '/' + name, info: str(s.description), pick: () => startArgument(name) });
  }
  return items;
}

function pathItems(paths, start, end) {
  return paths.map(path => {
    const cut = path.lastIndexOf('/');
    return {
      name: path.slice(cut + 1),
      info: cut > 0 ? path.slice(0, cut) : '',
      pick: () => {
        const input = inputField();
        input.setSelectionRange(start, end);
        const text = mention(path);
        input.value = input.value.slice(0, start) + text + input.value.slice(end);
        input.setSelectionRange(start + text.length, start + text.length);
        closeSuggest();
        grow();
      },
    };
  });
}

export function onInput() {
  grow();
  const v = cur;
  const input = inputField();
  const no = ++suggest.no;
  clearTimeout(suggest.timer);
  if (!v || !v.sid) {
    closeSuggest();
    return;
  }
  const value = input.value;
  const cursor = input.selectionStart ?? value.length;
  const slash = /^\/(\S+)$/.exec(value);
  if (slash && cursor === value.length) {
    slashItems(v, slash[1].toLowerCase()).then(items => {
      if (no === suggest.no && cur === v) showSuggest(items);
    });
    return;
  }
  const at = /(^|\s)@([^\s"]*)$/.exec(value.slice(0, cursor));
  if (at && !v.state.chat) {
    const start = cursor - at[2].length - 1;
    suggest.timer = setTimeout(() => {
      api().SuggestFiles(v.sid, at[2]).then(paths => {
        if (no !== suggest.no || cur !== v) return;
        showSuggest(pathItems(Array.isArray(paths) ? paths.map(String) : [], start, cursor));
      }).catch(err => {
        failed(err, null);
        if (no === suggest.no) closeSuggest();
      });
    }, SUGGEST_DELAY);
    return;
  }
  $('menu').hidden = true;
  suggest.items = [];
  inputField().setAttribute('aria-expanded', 'false');
}

// True when the open list took the key.
export function suggestKey(e) {
  if ($('menu').hidden || !suggest.items.length) return false;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const n = suggest.items.length;
    suggest.sel = (suggest.sel + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
    drawSuggest();
    return true;
  }
  if (e.key === 'Enter' || e.key === 'Tab') {
    e.preventDefault();
    suggest.items[suggest.sel].pick();
    return true;
  }
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    closeSuggest();
    return true;
  }
  return false;
}
