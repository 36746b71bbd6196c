// The side panel beside the chat of a coding session: its tabs, its width,
// and the frame each tab draws into. The tabs register what they draw.
// Names and contents from the project only ever reach the page as text or as
// the escaped HTML of highlight.js and diff.js.

import { $, el } from './dom.js';
import { onKey, onShow } from './core.js';
import { cur, isCurrent } from './view.js';

const PANEL_MIN = 300;
const PANEL_SHARE = 0.46;
const PANEL_STEP = 30;
const BATCH_FIRST = 40;
const BATCH = 60;
const TAB_KEYS = { 1: 'files', 2: 'changes', 3: 'bg', 4: 'web', 5: 'git' };

// One open tab for the page (null: panel closed) and the width the user dragged.
let panelTab = null;
let panelWidth = 0;

// tab → draw(view)
const panes = new Map();

export function onPane(tab, draw) {
  panes.set(tab, draw);
}

export function panelPane(tab) {
  return $('panel').querySelector(`[data-pane="${tab}"]`);
}

// The shown view when it is a coding session.
export function panelView() {
  return cur && cur.sid && !cur.state.chat ? cur : null;
}

export function openTab(tab) {
  if (!panelView()) return;
  panelTab = tab;
  drawPanel(cur);
}

function toggleTab(tab) {
  if (!panelView()) return;
  panelTab = panelTab === tab ? null : tab;
  drawPanel(cur);
}

// Smallest and largest panel width for a window width.
function panelBounds(windowWidth) {
  const max = windowWidth - (windowWidth > 1100 ? 667 : 435);
  return [PANEL_MIN, Math.max(PANEL_MIN, max)];
}

export function clampWidth(width, windowWidth) {
  const [min, max] = panelBounds(windowWidth);
  return Math.round(Math.min(max, Math.max(min, width)));
}

function applyWidth() {
  const width = clampWidth(panelWidth || window.innerWidth * PANEL_SHARE, window.innerWidth);
  $('app').style.setProperty('--panel', width + 'px');
  $('split').setAttribute('aria-valuenow', String(width));
  return width;
}

export function drawPanel(v) {
  if (!v || !isCurrent(v)) return;
  const shown = !!(panelTab && panelView());
  $('panel').hidden = !shown;
  $('split').hidden = !shown;
  $('app').classList.toggle('paneled', shown);
  for (const b of $('panelTabs').querySelectorAll('[data-tab]')) {
    b.setAttribute('aria-pressed', String(shown && b.dataset.tab === panelTab));
  }
  for (const pane of $('panel').querySelectorAll('[data-pane]')) pane.hidden = pane.dataset.pane !== panelTab;
  if (!shown) return;
  applyWidth();
  panes.get(panelTab)(v);
}

export function tabOpen(v, tab) {
  return isCurrent(v) && panelTab === tab && !!panelView();
}

// Long lists are built a part per frame, so that opening a tab never blocks
// the page (each part is laid out before the next); `alive` says whether the
// list is still shown.
export function fillInBatches(box, items, make, alive, done) {
  let at = 0;
  const step = count => {
    if (!alive()) return;
    const frag = document.createDocumentFragment();
    const end = Math.min(items.length, at + count);
    for (; at < end; at++) frag.appendChild(make(items[at]));
    box.appendChild(frag);
    if (at < items.length) requestAnimationFrame(() => step(BATCH));
    else if (done) done();
  };
  step(BATCH_FIRST);
}

export function paneBar(...children) {
  const bar = el('div', 'panebar');
  bar.append(...children);
  return bar;
}

export function paneNote(text, cls = 'muted') {
  return el('p', 'panenote ' + cls, text);
}

function wireSplit() {
  const split = $('split');
  split.tabIndex = 0;
  split.setAttribute('role', 'separator');
  split.setAttribute('aria-orientation', 'vertical');
  split.setAttribute('aria-valuemin', String(PANEL_MIN));
  split.addEventListener('pointerdown', e => {
    e.preventDefault();
    if (split.setPointerCapture) split.setPointerCapture(e.pointerId);
    document.body.classList.add('resizing');
    const move = m => {
      panelWidth = clampWidth(window.innerWidth - m.clientX, window.innerWidth);
      applyWidth();
    };
    const end = () => {
      document.body.classList.remove('resizing');
      split.removeEventListener('pointermove', move);
      split.removeEventListener('pointerup', end);
      split.removeEventListener('pointercancel', end);
    };
    split.addEventListener('pointermove', move);
    split.addEventListener('pointerup', end);
    split.addEventListener('pointercancel', end);
  });
  split.addEventListener('keydown', e => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const now = applyWidth();
    panelWidth = clampWidth(now + (e.key === 'ArrowLeft' ? PANEL_STEP : -PANEL_STEP), window.innerWidth);
    applyWidth();
  });
  window.addEventListener('resize', () => { if (!$('panel').hidden) applyWidth(); });
}

for (const [key, tab] of Object.entries(TAB_KEYS)) {
  onKey('Ctrl+' + key, () => {
    if (!panelView()) return;
    const b = document.querySelector(`#panelTabs [data-tab="${tab}"]`);
    if (b && !b.disabled) b.click();
  });
}
onShow(drawPanel);
for (const b of $('panelTabs').querySelectorAll('[data-tab]')) b.addEventListener('click', () => toggleTab(b.dataset.tab));
wireSplit();
