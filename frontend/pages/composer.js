// The composer under the chat: the growing field, sending and the queue of
// messages typed while the agent works, attachments, the suggestion list for
// "@" mentions and "/" commands, and the commands themselves. Its per-session
// data (queue, attachments, draft) lives in the session's view.

const FIELD_MAX = 220;
const SUGGEST_DELAY = 90;
const TEXT_MAX = 102400;
const DROP_PICTURE_MAX = 15 * 1024 * 1024;
const DROP_MAX_FILES = 10;
const PICTURES_MAX = 4;
const PICTURE_CHARS = 1200000;
const PICTURE_SIDE = 1600;
const PICTURE_SMALLEST = 200;
const NOTES_PROMPT = 'Sieh dir das Projekt an und schreib eine Datei VARNIX.md im Projektordner: worum es geht, wie man es startet, baut und testet, wie es aufgebaut ist und welche Regeln beim Programmieren gelten. Kurz und nur, was du im Projekt wirklich gefunden hast. Gibt es sie schon, verbessere sie.';
const WORKING = 'Die KI arbeitet gerade. Erst stoppen oder warten.';

// name, description, flags (coding: only in the coding area; arg: takes text
// after the name; idle: refuses while the agent works) and what it does.
const COMMANDS = [
  { name: 'neu', text: 'Neu anfangen: neue Sitzung oder neuer Chat', run: () => newSession() },
  { name: 'chat', text: 'In den Chat wechseln', run: () => chooseArea('chat') },
  { name: 'schmiede', text: 'In die Schmiede wechseln', run: () => chooseArea('schmiede') },
  { name: 'projekte', text: 'Alle Projekte ansehen und wechseln', run: () => later('openProjects') },
  { name: 'projekt', text: 'Neues Projekt Schritt für Schritt anlegen', run: () => later('openNewProject') },
  { name: 'modell', text: 'Modell und Denkstärke wählen', run: () => openModelMenu() },
  { name: 'plan', text: 'Nur planen, nichts ändern', coding: true, run: () => setMode('plan') },
  { name: 'fragen', text: 'Vor jeder Änderung fragen', coding: true, run: () => setMode('fragen') },
  { name: 'auto', text: 'Dateien ohne Rückfrage ändern, Befehle fragen weiter', coding: true, run: () => setMode('auto') },
  { name: 'zurück', text: 'Letzte Nachricht samt Dateiänderungen zurücksetzen', run: v => undoLast(v) },
  { name: 'änderungen', text: 'Alle geänderten Dateien zeigen', coding: true, run: () => openTab('changes') },
  { name: 'versionen', text: 'Versionen speichern, zurückholen, GitHub', coding: true, run: () => openTab('git') },
  { name: 'dateien', text: 'Dateibaum zeigen', coding: true, run: () => openTab('files') },
  { name: 'vorschau', text: 'Webseite aus dem Projekt zeigen', coding: true, arg: true, run: (v, arg) => showWeb(v, arg) },
  { name: 'zusammenfassen', text: 'Gedächtnis der KI freimachen', run: v => compact(v) },
  { name: 'notizen', text: 'VARNIX.md mit Projektregeln anlegen lassen', coding: true, idle: true,
    run: v => sendText(v, tx(NOTES_PROMPT)) },
  { name: 'skills', text: 'Skills und Plugins ansehen oder bauen lassen', run: () => later('openExtend') },
  { name: 'gelernt', text: 'Was sich varnix zu diesem Ordner gemerkt hat', coding: true, run: v => showLearned(v) },
  { name: 'name', text: 'Sitzung umbenennen', arg: true, run: (v, arg) => renameBy(v, arg) },
  { name: 'speichern', text: 'Chat als Markdown-Datei speichern', run: v => exportChat(v) },
  { name: 'konto', text: 'Konto ansehen, anmelden oder abmelden', run: () => openAccountOrSettings() },
  { name: 'einstellungen', text: 'Modelle, Design, Websuche', run: () => later('openSettings') },
  { name: 'hilfe', text: 'Tastenkürzel und Befehle', run: () => later('openHelp') },
];

// The suggestion list: its items, the selected one, and the number of the
// newest lookup (older answers are dropped).
const suggest = { items: [], sel: 0, no: 0, timer: 0 };

function later(name, ...args) {
  if (typeof window[name] === 'function') window[name](...args);
}

function inputField() {
  return $('input');
}

// ---- field ----

function grow() {
  const input = inputField();
  if (!input.offsetParent) return;
  input.style.height = 'auto';
  const full = input.scrollHeight;
  input.style.height = Math.min(full, FIELD_MAX) + 'px';
  input.style.overflowY = full > FIELD_MAX ? 'auto' : 'hidden';
}

function mention(path) {
  return '@' + (/\s/.test(path) ? '"' + path + '"' : path) + ' ';
}

function insertAtCursor(text) {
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

// ---- commands ----

function commandName(c) {
  return LANG === 'en' && EN_COMMANDS[c.name] ? EN_COMMANDS[c.name] : c.name;
}

function usableCommands(v) {
  const coding = !!(v && v.sid && !v.state.chat);
  return COMMANDS.filter(c => coding || !c.coding);
}

// The command and its trimmed argument, or null when the text goes to the model.
function parseCommand(v, text) {
  const m = /^\/(\S+)(?:\s+([\s\S]*))?$/.exec(text);
  if (!m) return null;
  const name = m[1].toLowerCase();
  const cmd = usableCommands(v).find(c => c.name === name || commandName(c) === name);
  if (!cmd) return null;
  const arg = (m[2] || '').trim();
  if (arg && !cmd.arg) return null;
  return { cmd, arg };
}

function runCommand(v, cmd, arg) {
  inputField().value = '';
  grow();
  closeSuggest();
  if (cmd.idle && busy(v)) {
    note(v, tx(WORKING));
    return;
  }
  cmd.run(v, arg);
}

function openModelMenu() {
  const opener = $('btnModel');
  if ($('modelMenu').hidden && !$('modelDrop').hidden) toggleMenu(opener);
}

function undoLast(v) {
  const bubbles = v.chat.querySelectorAll('.user');
  const last = bubbles[bubbles.length - 1];
  if (!last) {
    note(v, tx('Es gibt noch keine Nachricht.'));
    return;
  }
  later('openUndo', v, Number(last.dataset.turn), last.querySelector('.bubble').textContent);
}

function compact(v) {
  if (busy(v)) {
    note(v, tx(WORKING));
    return;
  }
  v.state.busy = true;
  showBusy(v, tx('Fasst zusammen …'));
  if (isCurrent(v)) drawBusy();
  Promise.resolve(api().Compact(v.sid)).catch(err => {
    v.state.busy = false;
    hideBusy(v);
    if (isCurrent(v)) drawBusy();
    note(v, errText(err), true);
  });
}

async function renameBy(v, arg) {
  if (!arg) {
    renameSession(v.sid, v.state.title || '');
    return;
  }
  try {
    await api().RenameSession(v.sid, arg);
  } catch (err) {
    note(v, errText(err), true);
    return;
  }
  v.state.title = arg;
  if (isCurrent(v)) drawHead();
  reloadSessions();
}

async function exportChat(v) {
  try {
    const path = await api().ExportSession(v.sid);
    if (path) note(v, tx('Gespeichert: {0}', path));
  } catch (err) {
    note(v, errText(err), true);
  }
}

// ---- sending ----

function attachedText(a) {
  return tx('Angehängte Datei {0}:', a.name) + '\n```\n' + a.text + '\n```';
}

function submit() {
  const v = cur;
  const input = inputField();
  const text = input.value.trim();
  if (!v || !v.sid || (text === '' && !v.attach.length)) return;
  const command = parseCommand(v, text);
  if (command) {
    runCommand(v, command.cmd, command.arg);
    return;
  }
  const message = [text, ...v.attach.filter(a => !a.data).map(attachedText)].filter(part => part !== '').join('\n\n');
  const pictures = v.attach.filter(a => a.data).map(a => a.data);
  input.value = '';
  v.draft = '';
  v.attach = [];
  closeSuggest();
  drawAttach(v);
  grow();
  if (busy(v)) {
    v.queue.push({ text: message, images: pictures });
    drawQueue(v);
    return;
  }
  sendText(v, message, pictures);
}

function sendText(v, text, pictures = []) {
  if (!v || !v.sid) return;
  v.state.busy = true;
  for (const node of v.chat.querySelectorAll('.start, .redonote')) node.remove();
  for (const node of v.chat.querySelectorAll('.plannote')) {
    if (node.classList.contains('bad')) node.querySelectorAll('button').forEach(b => b.remove());
    else node.remove();
  }
  const bubble = userBubble(v, text, 0, pictures);
  add(v, bubble, true);
  showBusy(v);
  if (isCurrent(v)) {
    $('stats').textContent = '';
    $('tip').textContent = '';
    drawBusy();
  }
  const sent = pictures.length ? api().SendImages(v.sid, text, pictures) : api().Send(v.sid, text);
  Promise.resolve(sent).then(turn => {
    bubble.dataset.turn = String(turn);
  }).catch(err => {
    bubble.remove();
    hideBusy(v);
    v.state.busy = false;
    note(v, errText(err), true);
    for (const data of pictures) v.attach.push({ name: tx('Bild'), data });
    if (isCurrent(v)) {
      drawBusy();
      drawAttach(v);
      if (inputField().value === '') {
        inputField().value = text;
        grow();
      }
    }
  });
  if (!v.state.title) {
    v.state.title = text.split('\n')[0].slice(0, 60) || tx('Bild');
    if (isCurrent(v)) drawHead();
  }
  reloadSoon();
}

// After a turn: true when a queued message went out. A turn that ended with an
// error or a stop gives the whole queue back to the field.
function sendQueued(v, end = {}) {
  if (!v.queue.length) return false;
  if (end.canceled || str(end.error)) {
    const queued = v.queue;
    v.queue = [];
    const text = queued.map(q => q.text).filter(t => t !== '').join('\n\n');
    for (const q of queued) for (const data of q.images) v.attach.push({ name: tx('Bild'), data });
    if (isCurrent(v)) {
      const input = inputField();
      input.value = [text, input.value].filter(t => t !== '').join('\n\n');
      drawQueue(v);
      drawAttach(v);
      grow();
    } else {
      v.draft = [text, v.draft].filter(t => t !== '').join('\n\n');
    }
    return false;
  }
  const next = v.queue.shift();
  if (isCurrent(v)) drawQueue(v);
  sendText(v, next.text, next.images);
  return true;
}

// ---- queue and attachments ----

function removeButton(label, action) {
  const b = button('✕', 'chipx', action);
  b.title = label;
  b.setAttribute('aria-label', label);
  return b;
}

function drawQueue(v) {
  if (!isCurrent(v)) return;
  const box = $('queue');
  box.replaceChildren();
  v.queue.forEach((q, i) => {
    const chip = el('div', 'chip queued');
    const first = q.text.split('\n')[0];
    chip.appendChild(el('span', 'chiptext', first ? tx('Danach: {0}', first) : tx('Bild')));
    chip.appendChild(removeButton(tx('Nicht senden'), () => {
      v.queue.splice(v.queue.indexOf(q), 1);
      drawQueue(v);
    }));
    chip.dataset.at = String(i);
    box.appendChild(chip);
  });
}

function drawAttach(v) {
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
function fitSize(width, height, limit) {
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

async function attachPicture(v, name, src) {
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

function readAsData(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function readText(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

function isPicture(file) {
  return /^image\//.test(file.type || '');
}

// Files from the picker: pictures, or small texts.
async function attachFiles(v, files) {
  for (const file of files) {
    if (isPicture(file)) {
      let data = '';
      try {
        data = await readAsData(file);
      } catch {
        data = '';
      }
      await attachPicture(v, file.name, data);
      continue;
    }
    if (file.size > TEXT_MAX) {
      note(v, tx('{0}: Datei ist zu groß zum Anhängen (höchstens 100 KB).', file.name), true);
      continue;
    }
    let text;
    try {
      text = await readText(file);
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
    for (const file of pictures) {
      let src = '';
      try {
        src = await readAsData(file);
      } catch {
        src = '';
      }
      await attachPicture(v, tx('Bild'), src);
    }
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
async function droppedFile(entry, file) {
  const name = file ? file.name : entry ? entry.name : '';
  if ((entry && entry.isDirectory) || !file) return { name, error: 'Ordner lassen sich nicht anhängen. Öffne ihn in der Schmiede.' };
  try {
    if (/\.(png|jpe?g|webp|gif|bmp)$/i.test(name)) {
      if (file.size > DROP_PICTURE_MAX) return { name, error: 'Das Bild ist zu groß (höchstens 15 MB).' };
      return { name, image: await readAsData(file) };
    }
    if (file.size > TEXT_MAX) return { name, error: 'Datei ist zu groß zum Anhängen (höchstens 100 KB).' };
    const text = await readText(file);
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

// ---- suggestion list ----

function closeSuggest() {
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

async function slashItems(v, typed) {
  const items = [];
  const taken = new Set();
  for (const c of usableCommands(v)) {
    taken.add(c.name);
    taken.add(commandName(c));
    const name = commandName(c);
    if (!name.startsWith(typed)) continue;
    items.push({
      name: '/' + name,
      info: tx(c.text),
      pick: () => {
        if (c.arg) {
          inputField().value = '/' + name + ' ';
          closeSuggest();
          grow();
          inputField().focus();
        } else {
          runCommand(v, c, '');
        }
      },
    });
  }
  let skills = [];
  try {
    const ext = await api().Extensions(v.sid);
    skills = ext && Array.isArray(ext.skills) ? ext.skills : [];
  } catch {
    skills = [];
  }
  for (const s of skills) {
    const name = str(s.name);
    if (!name || taken.has(name.toLowerCase()) || !name.toLowerCase().startsWith(typed)) continue;
    items.push({
      name: '/' + name,
      info: str(s.description),
      pick: () => {
        inputField().value = '/' + name + ' ';
        closeSuggest();
        grow();
      },
    });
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

function onInput() {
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
      Promise.resolve(api().SuggestFiles(v.sid, at[2])).then(paths => {
        if (no !== suggest.no || cur !== v) return;
        showSuggest(pathItems(Array.isArray(paths) ? paths.map(String) : [], start, cursor));
      }).catch(() => {
        if (no === suggest.no) closeSuggest();
      });
    }, SUGGEST_DELAY);
    return;
  }
  $('menu').hidden = true;
  suggest.items = [];
  inputField().setAttribute('aria-expanded', 'false');
}

function onFieldKey(e) {
  if (e.isComposing) return;
  const open = !$('menu').hidden && suggest.items.length > 0;
  if (open) {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = suggest.items.length;
      suggest.sel = (suggest.sel + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
      drawSuggest();
      return;
    }
    if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      suggest.items[suggest.sel].pick();
      return;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeSuggest();
      return;
    }
  }
  if (e.key === 'Enter' && !e.shiftKey) {
    e.preventDefault();
    submit();
  }
}

// ---- wiring ----

function wireComposer() {
  const input = inputField();
  input.setAttribute('aria-autocomplete', 'list');
  input.setAttribute('aria-controls', 'menu');
  $('menu').setAttribute('role', 'listbox');
  input.addEventListener('input', onInput);
  input.addEventListener('keydown', onFieldKey);
  input.addEventListener('blur', closeSuggest);
  input.addEventListener('paste', onPaste);
  $('btnSend').addEventListener('click', submit);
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
}

wireComposer();
