// Building the page's nodes. Text goes in as textContent; HTML only as the
// escaped output of markdown.js, highlight.js and diff.js.

import { tx } from './lang.js';

export function $(id) {
  return document.getElementById(id);
}

export function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

export function button(text, cls, onClick) {
  const b = el('button', cls, text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

export function icon(name) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  const use = document.createElementNS(ns, 'use');
  use.setAttribute('href', '#i-' + name);
  svg.appendChild(use);
  return svg;
}

// A box around escaped HTML (a diff or a patch).
export function htmlBlock(html) {
  const box = el('div', 'diffwrap');
  box.innerHTML = html;
  return box;
}

// A button says "Kopiert" for a moment.
export function flash(b) {
  const before = b.textContent;
  b.textContent = tx('Kopiert');
  setTimeout(() => { b.textContent = before; }, 1500);
}

// A command line as code.
export function commandBlock(text) {
  const pre = el('pre', 'cmd');
  pre.appendChild(el('code', '', text));
  return pre;
}

// The small cross that takes a chip away.
export function removeButton(label, action) {
  const b = button('✕', 'chipx', action);
  b.title = label;
  b.setAttribute('aria-label', label);
  return b;
}
