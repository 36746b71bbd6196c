// Pictures in the chat: the ones an answer names (read from the project), the
// ones sent along, and a click that shows one large.

import { tx } from './lang.js';
import { $, el } from './dom.js';
import { api } from './core.js';
import { failed } from './errors.js';

export function zoomable(img) {
  img.classList.add('zoom');
  img.tabIndex = 0;
  return img;
}

export function openPhoto(src) {
  const dlg = $('photo');
  dlg.querySelector('img').src = src;
  if (!dlg.open) dlg.showModal();
}

function picPath(src) {
  let path = String(src).replace(/^file:/i, '').replace(/^\/+/, '');
  try {
    path = decodeURIComponent(path);
  } catch {
    // a broken escape stays as written
  }
  return path;
}

function missingPic(img, path) {
  const span = el('span', 'picmissing', tx('[Bild {0} nicht gefunden]', path));
  img.replaceWith(span);
}

// Fills the pictures markdown.js left as placeholders; a picture that cannot
// be read says so in its place.
export function fillPics(v, root) {
  for (const img of root.querySelectorAll('img.pic[data-src]')) {
    const path = picPath(img.dataset.src);
    img.removeAttribute('data-src');
    if (v.state.chat || !v.sid) {
      missingPic(img, path);
      continue;
    }
    if (!v.pics.has(path)) {
      v.pics.set(path, api().ViewFile(v.sid, path).catch(err => {
        failed(err, null);
        return null;
      }));
    }
    v.pics.get(path).then(file => {
      const src = file && typeof file.image === 'string' ? file.image : '';
      if (!src.startsWith('data:image/')) {
        missingPic(img, path);
        return;
      }
      img.src = src;
      zoomable(img);
    });
  }
}

$('photo').addEventListener('click', () => $('photo').close());
