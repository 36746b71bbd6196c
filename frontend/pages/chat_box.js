// The chat box's own handlers: following its end, links that open outside,
// copying a code block, and pictures shown large.

import { $, flash } from './dom.js';
import { shell } from './core.js';
import { isAtEnd, notePlace, scrollBox, tickBusy, toEnd } from './log.js';
import { openPhoto } from './pictures.js';

const box = scrollBox();
box.addEventListener('scroll', notePlace);
new ResizeObserver(() => { if (isAtEnd()) toEnd(); }).observe(box);
box.addEventListener('load', () => { if (isAtEnd()) toEnd(); }, true);
box.addEventListener('click', e => {
  const link = e.target.closest('a[href]');
  if (link) {
    e.preventDefault();
    shell().BrowserOpenURL(link.href);
    return;
  }
  const copy = e.target.closest('button[data-copy]');
  if (copy) {
    const code = copy.closest('.codeblock').querySelector('code');
    shell().ClipboardSetText(code.textContent).then(() => flash(copy));
    return;
  }
  const img = e.target.closest('img.zoom');
  if (img) openPhoto(img.src);
});
box.addEventListener('keydown', e => {
  const img = e.target.closest && e.target.closest('img.zoom');
  if (img && (e.key === 'Enter' || e.key === ' ')) {
    e.preventDefault();
    openPhoto(img.src);
  }
});
$('toEnd').addEventListener('click', toEnd);
setInterval(tickBusy, 1000);
