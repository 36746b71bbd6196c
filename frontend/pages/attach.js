// Attachments of the next message: pictures (made small enough to send) and
// small text files, from the picker, the clipboard or a drop.

import { core, tx } from './lang.js';
import { $, el, removeButton } from './dom.js';
import { onSession, onShow } from './core.js';
import { str } from './text.js';
import { cur, isCurrent } from './view.js';
import { note } from './log.js';
import { grow, inputField, insertAtCursor, mention } from './composer.js';

const TEXT_MAX = 102400;
const DROP_PICTURE_MAX = 15 * 1024 * 1024;
const DROP_MAX_FILES = 10;
const PICTURES_MAX = 4;
const PICTURE_CHARS = 1200000;
const PICTURE_SIDE = 1600;
const PICTURE_SMALLEST = 200;

export function drawAttach(v) {
  if (!isCurrent(v)) return;
  const box = $('attach');
  box.replaceChildren();
  for (const a of v.attach) {
    const chip = el('div', 'chip');
    if (a.data) {
      const img = el('img', 'thumb');
      img.src = a.data;
      img.alt = '';
      chip.appendChild(img);
    }
    chip.appendChild(el('span', 'chiptext', a.name));
    chip.appendChild(removeButton(tx('Anhang entfernen: {0}', a.name), () => {
      v.attach.splice(v.attach.indexOf(a), 1);
      drawAttach(v);
    }));
    box.appendChild(chip);
  }
  grow();
}

function pictureCount(v) {
  return v.attach.filter(a => a.data).length;
}

// ---- pictures ----

// The size that fits `limit` on the longer side, never enlarged.
export function fitSize(width, height, limit) {
  const scale = Math.min(1, limit / Math.max(width, height));
  return [Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale))];
}

async function decodePicture(src) {
  const img = new Image();
  img.src = src;
  await img.decode();
  return img;
}

// A data address small enough to send, or '' when the picture cannot be used.
async function preparePicture(src) {
  let img;
  try {
    img = await decodePicture(src);
  } catch {
    return '';
  }
  const width = img.naturalWidth;
  const height = img.naturalHeight;
  if (!width || !height) return '';
  for (let limit = PICTURE_SIDE; limit > PICTURE_SMALLEST; limit *= 0.7) {
    const [w, h] = fitSize(width, height, limit);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext('2d');
    if (!g) return '';
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(img, 0, 0, w, h);
    const png = canvas.toDataURL('image/png');
    if (png.length < PICTURE_CHARS) return png;
    g.globalCompositeOperation = 'destination-over';
    g.fillStyle = '#fff';
    g.fillRect(0, 0, w, h);
    const jpeg = canvas.toDataURL('image/jpeg', 0.88);
    if (jpeg.length < PICTURE_CHARS) return jpeg;
  }
  return '';
}

export async function attachPicture(v, name, src) {
  const tooMany = () => {
    if (pictureCount(v) < PICTURES_MAX) return false;
    note(v, tx('Höchstens 4 Bilder in einer Nachricht.'), true);
    return true;
  };
  if (tooMany()) return;
  const data = await preparePicture(src);
  if (!data) {
    note(v, tx('{0}: Dieses Bild lässt sich nicht lesen.', name), true);
    return;
  }
  if (tooMany()) return;
  v.attach.push({ name, data });
  drawAttach(v);
}

function readAs(file, how) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    if (how === 'data') reader.readAsDataURL(file);
    else reader.readAsText(file);
  });
}

function isPicture(file) {
  return /^image\//.test(file.type || '');
}

// A file that cannot be read gives an empty picture, which is refused with a note.
async function pictureData(file) {
  try {
    return await readAs(file, 'data');
  } catch {
    return '';
  }
}

// Files from the picker: pictures, or small texts.
export async function attachFiles(v, files) {
  for (const file of files) {
    if (isPicture(file)) {
      await attachPicture(v, file.name, await pictureData(file));
      continue;
    }
    if (file.size > TEXT_MAX) {
      note(v, tx('{0}: Datei ist zu groß zum Anhängen (höchstens 100 KB).', file.name), true);
      continue;
    }
    let text;
    try {
      text = await readAs(file, 'text');
    } catch {
      text = '\0';
    }
    if (text.includes('\0')) {
      note(v, tx('{0}: Nur Bilder und Textdateien lassen sich anhängen.', file.name), true);
      continue;
    }
    v.attach.push({ name: file.name, text: text.replace(/\r\n/g, '\n') });
    drawAttach(v);
  }
}

function onPaste(e) {
  const v = cur;
  const data = e.clipboardData;
  if (!v || !v.sid || !data) return;
  const pictures = [...(data.files || [])].filter(isPicture);
  if (!pictures.length || [...(data.types || [])].includes('text/plain')) return;
  e.preventDefault();
  (async () => {
    for (const file of pictures) await attachPicture(v, tx('Bild'), await pictureData(file));
  })();
}

// ---- dropped files ----

// The files of a drop (`DropFile` records) into the composer of their view.
async function takeDrop(v, p) {
  const files = Array.isArray(p && p.files) ? p.files : [];
  for (const f of files) {
    const name = str(f.name);
    if (str(f.image)) {
      await attachPicture(v, name, f.image);
    } else if (str(f.path)) {
      if (isCurrent(v)) insertAtCursor(mention(f.path));
    } else if (str(f.error)) {
      note(v, name + ': ' + core(f.error), true);
    } else {
      v.attach.push({ name, text: str(f.text) });
    }
  }
  drawAttach(v);
  if (isCurrent(v)) inputField().focus();
}

// A browser never tells the page where a dropped file lies, so its files are
// sorted here by content, with the limits the window's own drop has.
export async function droppedFile(entry, file) {
  const name = file ? file.name : entry ? entry.name : '';
  if ((entry && entry.isDirectory) || !file) return { name, error: 'Ordner lassen sich nicht anhängen. Öffne ihn in der Schmiede.' };
  try {
    if (/\.(png|jpe?g|webp|gif|bmp)$/i.test(name)) {
      if (file.size > DROP_PICTURE_MAX) return { name, error: 'Das Bild ist zu groß (höchstens 15 MB).' };
      return { name, image: await readAs(file, 'data') };
    }
    if (file.size > TEXT_MAX) return { name, error: 'Datei ist zu groß zum Anhängen (höchstens 100 KB).' };
    const text = await readAs(file, 'text');
    if (text.includes('\0')) return { name, error: 'Nur Textdateien lassen sich anhängen.' };
    return { name, text: text.replace(/\r\n/g, '\n') };
  } catch (err) {
    return { name, error: String(err && err.message ? err.message : err) };
  }
}

async function onPageDrop(e) {
  const data = e.dataTransfer;
  const v = cur;
  if (!v || !v.sid) return;
  const items = [...(data.items || [])].filter(item => item.kind === 'file').slice(0, DROP_MAX_FILES);
  const picked = items.length
    ? items.map(item => [item.webkitGetAsEntry ? item.webkitGetAsEntry() : null, item.getAsFile()])
    : [...data.files].slice(0, DROP_MAX_FILES).map(file => [null, file]);
  const files = [];
  for (const [entry, file] of picked) files.push(await droppedFile(entry, file));
  await takeDrop(v, { sid: v.sid, files });
}

onSession('drop', takeDrop);
onShow(drawAttach);
$('input').addEventListener('paste', onPaste);
$('btnAttach').addEventListener('click', () => $('pickFile').click());
$('pickFile').addEventListener('change', () => {
  const picker = $('pickFile');
  const files = [...picker.files];
  picker.value = '';
  if (cur && cur.sid) attachFiles(cur, files).then(() => inputField().focus());
});
// Files dropped on the page never open in its place. The desktop window hands
// them to the backend itself (answered with "drop"); a browser page sorts them.
const inWindow = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnix);
const withFiles = e => !!e.dataTransfer && [...(e.dataTransfer.types || [])].includes('Files');
document.addEventListener('dragover', e => { if (withFiles(e)) e.preventDefault(); });
document.addEventListener('drop', e => {
  if (!withFiles(e)) return;
  e.preventDefault();
  if (!inWindow) onPageDrop(e);
});
