// The interface is written in German; this layer turns it into English when the
// user chose English. tx() is for the page's own texts, core() for texts that
// come from the backend. The language is fixed for the life of the page.

import { EN, EN_COMMANDS, EN_CORE } from './lang-en.js';

export const LANG = (() => {
  let stored = null;
  try {
    stored = localStorage.getItem('lang');
  } catch {
    stored = null;
  }
  if (stored !== null && stored !== undefined) return stored === 'en' ? 'en' : 'de';
  let view = '';
  try {
    view = String(navigator.language || '');
  } catch {
    view = '';
  }
  if (view === '') return 'de';
  return /^de(?![a-z0-9])/i.test(view) ? 'de' : 'en';
})();

export const LOC = LANG === 'en' ? 'en-GB' : 'de-AT';

const CORE_MAX = 4000;
const CORE_DEPTH = 4;

function langHas(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key);
}

export function tx(text, ...args) {
  const key = String(text);
  const base = LANG === 'en' && langHas(EN, key) ? EN[key] : key;
  return base.replace(/\{(\d)\}/g, (whole, n) => (Number(n) < args.length ? String(args[n]) : whole));
}

// Templates: keys of EN_CORE with placeholders, split into their fixed parts,
// the most specific (longest fixed text) first.
function coreTemplates(table) {
  const list = [];
  for (const key of Object.keys(table)) {
    if (!/\{\d\}/.test(key)) continue;
    const parts = key.split(/\{(\d)\}/);
    const fixed = parts.filter((part, i) => i % 2 === 0);
    const slots = parts.filter((part, i) => i % 2 === 1);
    list.push({ fixed, slots, english: table[key], weight: fixed.join('').length });
  }
  return list.sort((a, b) => b.weight - a.weight);
}

const CORE_TEMPLATES = LANG === 'en' ? coreTemplates(EN_CORE) : [];

// Matches the whole text against fixed parts with "any text" between them.
// Placing each middle part at its first possible position finds a match whenever
// one exists, and gives the same captures as a lazy pattern, in linear time.
function coreMatch(template, text) {
  const fixed = template.fixed;
  const last = fixed.length - 1;
  const end = text.length - fixed[last].length;
  if (end < fixed[0].length || !text.startsWith(fixed[0]) || !text.endsWith(fixed[last])) return null;
  const captures = [];
  let pos = fixed[0].length;
  for (let i = 1; i < last; i++) {
    const at = text.indexOf(fixed[i], pos);
    if (at < 0 || at + fixed[i].length > end) return null;
    captures.push(text.slice(pos, at));
    pos = at + fixed[i].length;
  }
  captures.push(text.slice(pos, end));
  return captures;
}

function coreAt(text, depth) {
  if (LANG !== 'en' || typeof text !== 'string' || text.length > CORE_MAX || depth > CORE_DEPTH) return text;
  if (langHas(EN_CORE, text)) return EN_CORE[text];
  if (langHas(EN, text)) return EN[text];
  if (text.endsWith('.') && langHas(EN_CORE, text.slice(0, -1))) return EN_CORE[text.slice(0, -1)] + '.';
  if (langHas(EN_CORE, text + '.')) {
    const english = EN_CORE[text + '.'];
    return english.endsWith('.') ? english.slice(0, -1) : english;
  }
  for (const template of CORE_TEMPLATES) {
    const captures = coreMatch(template, text);
    if (!captures) continue;
    const values = {};
    captures.forEach((part, i) => { values[template.slots[i]] = coreAt(part, depth + 1); });
    return template.english.replace(/\{(\d)\}/g, (whole, n) => (langHas(values, n) ? values[n] : whole));
  }
  return text;
}

export function core(text) {
  return coreAt(text, 0);
}

// Only "de" and "en" are choices; anything else (an empty setting before the
// first start, for example) leaves the page as it is.
export function setLang(lang) {
  if (lang !== 'de' && lang !== 'en') return false;
  try {
    localStorage.setItem('lang', lang);
  } catch {
    return false;
  }
  return lang !== LANG;
}

export function translateStatic(root) {
  if (LANG !== 'en' || !root) return;
  const doc = root.ownerDocument || root;
  const walker = doc.createTreeWalker(root, 4 /* text nodes */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const raw = node.nodeValue;
    const key = raw.trim().replace(/\s+/g, ' ');
    if (key === '' || !langHas(EN, key)) continue;
    const lead = raw.slice(0, raw.length - raw.trimStart().length);
    const trail = raw.slice(raw.trimEnd().length);
    node.nodeValue = lead + EN[key] + trail;
  }
  for (const el of root.querySelectorAll('[title],[placeholder],[aria-label]')) {
    for (const name of ['title', 'placeholder', 'aria-label']) {
      const value = el.getAttribute(name);
      if (value !== null && langHas(EN, value)) el.setAttribute(name, EN[value]);
    }
  }
}

// A slash command's name in the page's language.
export function commandName(name) {
  return LANG === 'en' && langHas(EN_COMMANDS, name) ? EN_COMMANDS[name] : name;
}

// Labels that several parts of the page show.
export const MODES = ['fragen', 'auto', 'plan'];
export const MODE_NAMES = { fragen: 'Alles fragen', auto: 'Dateien automatisch', plan: 'Nur planen' };
export const THEME_NAMES = { system: 'Wie das System', dunkel: 'Dunkel', hell: 'Hell' };
