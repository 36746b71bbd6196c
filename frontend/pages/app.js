// The chat view: one view per opened session, drawn from the snapshot and kept
// up to date by the streamed events; and around it the side bar, the header,
// the menus, the window's buttons and the page's shortcuts. Every node is built
// with textContent or from the escaped HTML of markdown.js and diff.js.

const views = new Map();
let cur = null;
const lastSid = { chat: '', schmiede: '' };
const offers = new Map();
let atEnd = true;
let listNo = 0;
let listTimer = 0;
let lastList = [];

const END_SLACK = 90;
const FOLLOW_SLACK = 40;
const LIVE_CHUNKS = 400;
const DRAW_DELAY = 50;
const LIST_DELAY = 250;
const LONG_TEXT = 1200;
const LONG_LINES = 14;
const MODES = ['fragen', 'auto', 'plan'];
const MODE_LOOK = {
  fragen: { icon: 'hand', text: 'Alles fragen' },
  auto: { icon: 'pen', text: 'Dateien automatisch' },
  plan: { icon: 'plan', text: 'Nur planen' },
};
const THINKS = [
  { value: 'none', name: 'Aus', text: 'Antwortet sofort. Gut für kleine Fragen.' },
  { value: 'low', name: 'Kurz', text: 'Überlegt kurz. Gut für einfache Änderungen.' },
  { value: 'medium', name: 'Mittel', text: 'Guter Mittelweg für den Alltag.' },
  { value: '', name: 'Gründlich', text: 'Denkt so lange nach, wie es braucht. Für schwere Aufgaben.' },
];
const ALWAYS = {
  page: ['Seiten immer prüfen', 'In dieser Sitzung Seiten des Projekts ohne weitere Frage prüfen'],
  plugin: ['Dieses Plugin immer', 'Dieses Plugin in dieser Sitzung nicht mehr fragen, solange sich sein Code nicht ändert'],
  write: ['Alle Änderungen erlauben', 'Dateien in dieser Sitzung ohne weitere Frage ändern'],
  web: ['{0} immer erlauben', 'Diese Adresse in dieser Sitzung ohne weitere Frage lesen'],
  search: ['Websuche immer erlauben', 'In dieser Sitzung ohne weitere Frage suchen'],
};

// ---- small helpers ----

function $(id) {
  return document.getElementById(id);
}

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function button(text, cls, onClick) {
  const b = el('button', cls, text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

function icon(name) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  const use = document.createElementNS(ns, 'use');
  use.setAttribute('href', '#i-' + name);
  svg.appendChild(use);
  return svg;
}

function api() {
  return window.backend.App;
}

function shell() {
  return window.runtime || {};
}

function errText(err) {
  return core(err && err.message !== undefined ? err.message : String(err));
}

function openAddress(url) {
  if (shell().BrowserOpenURL) shell().BrowserOpenURL(url);
}

function copyText(text) {
  if (shell().ClipboardSetText) return Promise.resolve(shell().ClipboardSetText(text));
  return navigator.clipboard.writeText(text);
}

function area() {
  return cur && cur.state.chat ? 'chat' : 'schmiede';
}

function busy(v) {
  return !!(v && v.state.busy);
}

// ---- views ----

function newView(state) {
  const chat = el('div', 'chat');
  return {
    state, sid: state.sessionId || '', chat, tools: new Map(), bg: new Map(), queue: [], draft: '',
    attach: [], textEl: null, raw: '', drawQueued: false, thoughtEl: null, thinking: null, changed: [],
    scroll: null, web: '', preview: '', pics: new Map(), plan: state.plan || [], used: state.used || 0,
    total: state.total || 0,
  };
}

function isCurrent(v) {
  return v === cur;
}

function scrollBox() {
  return $('scroll');
}

function atEndNow() {
  const box = scrollBox();
  return box.scrollHeight - box.scrollTop - box.clientHeight < END_SLACK;
}

function toEnd() {
  const box = scrollBox();
  box.scrollTop = box.scrollHeight;
  atEnd = true;
  $('toEnd').hidden = true;
}

// Appends a node, keeps the busy line last and follows the end when the user is there.
function add(v, node, force) {
  v.chat.appendChild(node);
  if (v.thinking) v.chat.appendChild(v.thinking.el);
  follow(v, force);
}

function follow(v, force) {
  if (!isCurrent(v)) return;
  if (force || atEnd) toEnd();
}

function followBox(box) {
  const near = box.scrollHeight - box.scrollTop - box.clientHeight < FOLLOW_SLACK;
  return () => {
    if (near) box.scrollTop = box.scrollHeight;
  };
}

// ---- busy line ----

function busyCounter(line) {
  const parts = [];
  const secs = Math.floor((Date.now() - line.start) / 1000);
  if (secs > 1) parts.push(secs + ' s');
  if (line.tokens > 1) parts.push(tx('{0} Tokens', line.tokens.toLocaleString(LOC)));
  return parts.join(', ');
}

function showBusy(v, text) {
  if (!v.thinking) {
    const node = el('div', 'busy');
    node.append(el('span', 'spin'), el('span', 'busytext'), el('span', 'busycount'));
    v.thinking = { el: node, start: Date.now(), tokens: 0 };
  }
  v.thinking.el.querySelector('.busytext').textContent = text || tx('Arbeitet …');
  v.thinking.el.querySelector('.busycount').textContent = busyCounter(v.thinking);
  add(v, v.thinking.el);
}

function hideBusy(v) {
  if (!v.thinking) return;
  v.thinking.el.remove();
  v.thinking = null;
}

function tickBusy() {
  if (cur && cur.thinking) cur.thinking.el.querySelector('.busycount').textContent = busyCounter(cur.thinking);
}

function onProgress(v, p) {
  const text = String(p.text || '');
  if ((text === 'Schreibt' && v.textEl) || text === 'Denkt nach') {
    hideBusy(v);
    return;
  }
  const tokens = Number(p.tokens) || 0;
  if (!v.thinking) showBusy(v);
  if (tokens === 0) v.thinking.start = Date.now();
  v.thinking.tokens = tokens;
  v.thinking.el.querySelector('.busytext').textContent = core(text) + ' …';
  v.thinking.el.querySelector('.busycount').textContent = busyCounter(v.thinking);
}

// ---- answers and thoughts ----

function renderAnswer(v, node, raw) {
  node.innerHTML = markdown(raw);
  fillPics(v, node);
}

// While an answer streams, the text up to its last paragraph break outside a
// code fence no longer changes: it is drawn once, and each redraw renders only
// what follows, so that long answers stay cheap to stream.
function stableEnd(raw, from) {
  let end = from;
  let fenced = false;
  let pos = from;
  while (pos < raw.length) {
    const nl = raw.indexOf('\n', pos);
    if (nl < 0) break;
    const line = raw.slice(pos, nl);
    if (fenced ? MD_FENCE_END.test(line) : MD_FENCE.test(line)) fenced = !fenced;
    pos = nl + 1;
    if (fenced || line.trim() !== '') continue;
    // A list or an indented continuation may go on after a blank line.
    const next = raw.slice(pos, raw.indexOf('\n', pos) < 0 ? raw.length : raw.indexOf('\n', pos));
    if (next !== '' && !MD_ITEM.test(next) && !/^\s/.test(next)) end = pos;
  }
  return end;
}

function drawStream(v) {
  const block = v.textEl;
  const end = stableEnd(v.raw, v.stable);
  if (end > v.stable) {
    const part = document.createRange().createContextualFragment(markdown(v.raw.slice(v.stable, end)));
    fillPics(v, part);
    block.insertBefore(part, v.tailEl);
    v.stable = end;
  }
  renderAnswer(v, v.tailEl, v.raw.slice(v.stable));
}

function onText(v, chunk) {
  if (!v.textEl) {
    if (!String(chunk).trim()) return;
    endThought(v);
    hideBusy(v);
    v.textEl = el('div', 'answer md');
    v.tailEl = el('div', 'tail');
    v.textEl.appendChild(v.tailEl);
    v.raw = '';
    v.stable = 0;
    add(v, v.textEl);
  }
  v.raw += chunk;
  if (v.drawQueued) return;
  v.drawQueued = true;
  setTimeout(() => {
    v.drawQueued = false;
    if (!v.textEl) return;
    drawStream(v);
    follow(v);
  }, DRAW_DELAY);
}

function endText(v) {
  endThought(v);
  if (v.textEl) {
    drawStream(v);
    follow(v);
  }
  v.textEl = null;
  v.tailEl = null;
  v.raw = '';
}

function thoughtCard(open) {
  const card = el('details', 'thought');
  card.open = open;
  const head = el('summary', '', tx('Denkt nach …'));
  head.prepend(icon('brain'));
  head.addEventListener('click', () => { card.dataset.touched = '1'; });
  card.append(head, el('div', 'thoughtbody'));
  return card;
}

function finishThought(card, seconds) {
  const head = card.querySelector('summary');
  head.lastChild.textContent = seconds > 1 ? tx('Hat {0} Sekunden nachgedacht', seconds) : tx('Hat kurz nachgedacht');
  if (!card.dataset.touched) card.open = false;
}

function onThought(v, chunk) {
  if (!v.thoughtEl) {
    if (!String(chunk).trim()) return;
    if (v.textEl) endText(v);
    hideBusy(v);
    v.thoughtEl = thoughtCard(true);
    v.thoughtEl.dataset.start = String(Date.now());
    add(v, v.thoughtEl);
  }
  const body = v.thoughtEl.querySelector('.thoughtbody');
  const keep = followBox(body);
  body.append(chunk);
  keep();
  follow(v);
}

function endThought(v) {
  if (!v.thoughtEl) return;
  finishThought(v.thoughtEl, Math.round((Date.now() - Number(v.thoughtEl.dataset.start)) / 1000));
  v.thoughtEl = null;
}

// ---- pictures ----

function zoomable(img) {
  img.classList.add('zoom');
  img.tabIndex = 0;
  return img;
}

function openPhoto(src) {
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

function fillPics(v, root) {
  for (const img of root.querySelectorAll('img.pic[data-src]')) {
    const path = picPath(img.dataset.src);
    img.removeAttribute('data-src');
    if (v.state.chat || !v.sid) {
      missingPic(img, path);
      continue;
    }
    if (!v.pics.has(path)) {
      v.pics.set(path, Promise.resolve(api().ViewFile ? api().ViewFile(v.sid, path) : null).catch(() => null));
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

// ---- user messages ----

function userBubble(v, text, turn, images) {
  const box = el('div', 'user');
  box.dataset.turn = String(turn || 0);
  if (images && images.length) {
    const pics = el('div', 'userpics');
    for (const src of images) {
      if (!String(src).startsWith('data:image/')) continue;
      const img = zoomable(el('img'));
      img.src = src;
      img.alt = tx('Mitgeschicktes Bild');
      pics.appendChild(img);
    }
    box.appendChild(pics);
  }
  const bubble = el('div', 'bubble', text);
  bubble.hidden = text === '';
  box.appendChild(bubble);
  if (text.length > LONG_TEXT || text.split('\n').length > LONG_LINES) {
    bubble.classList.add('folded');
    const more = button(tx('Ganz anzeigen'), 'link', () => {
      const folded = bubble.classList.toggle('folded');
      more.textContent = folded ? tx('Ganz anzeigen') : tx('Einklappen');
    });
    box.appendChild(more);
  }
  const acts = el('div', 'useracts');
  const copy = button(tx('Kopieren'), 'link', () => copyText(text).then(() => flash(copy)).catch(() => {}));
  const reset = button(tx('Zurücksetzen'), 'link', () => {
    if (typeof openUndo === 'function') openUndo(v, Number(box.dataset.turn), text);
  });
  reset.title = tx('Dateien und Chat auf den Stand vor dieser Nachricht bringen');
  acts.append(copy, reset);
  box.appendChild(acts);
  return box;
}

function flash(b) {
  const before = b.textContent;
  b.textContent = tx('Kopiert');
  setTimeout(() => { b.textContent = before; }, 1500);
}

// ---- tool cards ----

function toolCard(v, t) {
  const card = el('details', 'tool run');
  const head = el('summary');
  head.append(el('span', 'toollabel', core(t.label || t.name)));
  head.append(el('code', 'toolsum', t.summary === '.' ? tx('Projektordner') : t.summary || ''));
  head.append(el('span', 'tag', tx('läuft')));
  head.addEventListener('click', () => { card.dataset.touched = '1'; });
  card.appendChild(head);
  card.tool = { name: t.name || '', summary: t.summary || '', args: t.args || '', result: null, failed: false };
  card.addEventListener('toggle', () => {
    if (card.open && !card.querySelector('.toolbody')) card.appendChild(toolBody(card.tool));
  });
  return card;
}

function parseArgs(text) {
  try {
    const value = JSON.parse(text || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function str(value) {
  return typeof value === 'string' ? value : '';
}

function commandBlock(text) {
  const pre = el('pre', 'cmd');
  pre.appendChild(el('code', '', text));
  return pre;
}

function htmlBlock(html) {
  const box = el('div', 'diffwrap');
  box.innerHTML = html;
  return box;
}

const CODE_FILE = { python: '.py', powershell: '.ps1' };

function toolBody(t) {
  const body = el('div', 'toolbody');
  const a = parseArgs(t.args);
  const path = str(a.path);
  if (typeof a.command === 'string') body.appendChild(commandBlock(a.command));
  if (typeof a.code === 'string') {
    body.appendChild(htmlBlock(diffBox('', a.code, 'code' + (CODE_FILE[str(a.language)] || '.js'))));
  } else if (typeof a.old_text === 'string' && typeof a.new_text === 'string') {
    body.appendChild(htmlBlock(diffBox(a.old_text, a.new_text, path)));
  } else if (Array.isArray(a.edits)) {
    for (const e of a.edits) {
      if (e && typeof e === 'object') body.appendChild(htmlBlock(diffBox(str(e.old_text), str(e.new_text), path)));
    }
  } else if (typeof a.content === 'string') {
    body.appendChild(htmlBlock(diffBox('', a.content, path)));
  }
  const result = el('pre', 'result');
  body.appendChild(result);
  drawResult(result, t);
  return body;
}

function drawResult(node, t) {
  const text = t.result === null ? '' : String(t.result);
  node.textContent = text.length < 600 ? core(text) : text;
  node.hidden = text === '';
}

// A card drawn running from the snapshot has no call id yet; the next event of an
// unknown call is its own.
function cardOf(v, id) {
  if (!v.tools.has(id) && v.running) {
    v.tools.set(id, v.running);
    v.running = null;
  }
  return v.tools.get(id);
}

function onToolOutput(v, id, chunk) {
  const card = cardOf(v, id);
  if (!card) return;
  let live = card.querySelector('.live');
  if (!live) {
    live = el('pre', 'live');
    card.liveChunks = [];
    card.insertBefore(live, card.querySelector('.toolbody'));
    if (!card.dataset.touched) card.open = true;
  }
  card.liveChunks.push(String(chunk));
  if (card.liveChunks.length > LIVE_CHUNKS) card.liveChunks.splice(0, card.liveChunks.length - LIVE_CHUNKS);
  const keep = followBox(live);
  live.textContent = card.liveChunks.join('');
  keep();
  follow(v);
}

function askSummary(result) {
  const lines = String(result || '').split('\n').filter(line => line.startsWith('  ')).map(line => line.trim());
  return lines.length ? lines.join(' · ') : tx('Die KI entscheidet selbst');
}

// Finishes a card and returns the nodes that follow it (result pictures).
function finishTool(v, card, result, failed, images) {
  const t = card.tool;
  t.result = result === undefined || result === null ? '' : String(result);
  t.failed = !!failed;
  card.classList.remove('run');
  card.classList.add(failed ? 'fail' : 'ok');
  card.querySelector('.tag').textContent = failed ? tx('Fehler') : tx('fertig');
  const live = card.querySelector('.live');
  if (live) live.remove();
  if (t.name === 'ask_user') card.querySelector('.toolsum').textContent = askSummary(t.result);
  const body = card.querySelector('.toolbody');
  if (body) drawResult(body.querySelector('.result'), t);
  if (!failed && ['write_file', 'edit_file', 'multi_edit'].includes(t.name) && /\.html?$/i.test(t.summary)) {
    const preview = button(tx('Vorschau'), 'mini', e => {
      e.preventDefault();
      if (typeof previewFile === 'function') previewFile(v, t.summary);
    });
    card.querySelector('summary').appendChild(preview);
  }
  if (!card.dataset.touched) card.open = false;
  const out = [];
  for (const src of images || []) {
    if (!String(src).startsWith('data:image/')) continue;
    const img = zoomable(el('img', 'shot'));
    img.src = src;
    img.alt = t.name === 'check_page' ? tx('Bildschirmfoto der geprüften Seite') : tx('Bild: {0}', t.summary);
    out.push(img);
  }
  return out;
}

function onToolStart(v, p) {
  endText(v);
  hideBusy(v);
  const card = toolCard(v, p);
  v.tools.set(p.id, card);
  add(v, card);
}

function onToolEnd(v, p) {
  removePerms(v);
  const card = cardOf(v, p.id);
  if (card) {
    let after = card;
    for (const img of finishTool(v, card, p.result, p.failed, p.images)) {
      after.after(img);
      after = img;
    }
    v.tools.delete(p.id);
  }
  v.pics.clear();
  showBusy(v);
}

// ---- permission and question cards ----

function removePerms(v) {
  for (const card of v.chat.querySelectorAll('.perm')) card.remove();
}

function answered(v, card, id, how, hint) {
  card.remove();
  api().Answer(id, how, hint).catch(err => note(v, errText(err), true));
  showBusy(v);
  if (isCurrent(v)) $('input').focus();
  reloadSoon();
}

function permCard(v, p) {
  if (p.kind === 'question') return questionCard(v, p);
  const card = el('div', 'perm');
  card.dataset.id = p.id;
  const title = el('div', 'permtitle', core(p.title));
  title.prepend(icon('hand'));
  card.appendChild(title);
  // A link inside the project leads the change elsewhere: say where it lands.
  for (const to of Array.isArray(p.redirects) ? p.redirects : []) {
    card.appendChild(el('p', 'permlink', tx('Verknüpfung: {0} → {1}', str(to && to.path), str(to && to.landed))));
  }
  const kind = String(p.kind || '');
  const command = str(p.command);
  if (kind === 'extension') {
    card.appendChild(el('p', '', command));
    card.appendChild(htmlBlock(diffBox(str(p.old), str(p.new), str(p.path), 2000)));
  } else if (kind === 'plugin') {
    card.appendChild(commandBlock(command));
    const code = el('details', 'code');
    code.appendChild(el('summary', '', tx('Code ansehen')));
    code.appendChild(htmlBlock(diffBox('', str(p.new), str(p.path), 2000)));
    card.appendChild(code);
  } else if (['command', 'web', 'search', 'page'].includes(kind)) {
    card.appendChild(commandBlock(command));
  } else if (kind === 'commit') {
    card.appendChild(commandBlock(command));
    card.appendChild(el('pre', 'plain', str(p.new)));
  } else if (kind === 'delete') {
    card.appendChild(str(p.old) ? htmlBlock(diffBox(str(p.old), '', str(p.path), 60)) : el('p', 'muted', tx('Keine Vorschau möglich.')));
  } else if (kind !== 'move') {
    card.appendChild(htmlBlock(diffBox(str(p.old), str(p.new), str(p.path), 500)));
  }
  const row = el('div', 'permacts');
  const field = el('input', 'permhint');
  field.type = 'text';
  field.placeholder = tx('Ablehnen und sagen, was stattdessen');
  const answer = (how, hint = '') => answered(v, card, p.id, how, hint);
  row.appendChild(button(tx('Erlauben'), 'primary', () => answer('ja')));
  if (!p.noAlways) {
    if (kind === 'command') {
      const same = button(tx('Diesen Befehl immer'), '', () => answer('gleich'));
      same.title = tx('Genau diesen Befehl in dieser Sitzung nicht mehr fragen');
      const all = button(tx('Alle Befehle erlauben'), '', () => answer('immer'));
      all.title = tx('Gilt für diese Sitzung, bis du die App schließt');
      row.append(same, all);
    } else {
      const [label, tip] = ALWAYS[kind] || ALWAYS.write;
      const always = button(tx(label, str(p.host)), '', () => answer('immer'));
      always.title = tx(tip);
      row.appendChild(always);
    }
  }
  row.appendChild(button(tx('Ablehnen'), '', () => answer('nein', field.value)));
  field.addEventListener('keydown', e => {
    if (e.key === 'Enter' && field.value.trim() !== '') {
      e.preventDefault();
      answer('nein', field.value);
    }
  });
  row.appendChild(field);
  card.appendChild(row);
  return card;
}

let questionNo = 0;

function questionCard(v, p) {
  const card = el('div', 'perm question');
  card.dataset.id = p.id;
  const questions = Array.isArray(p.questions) ? p.questions : [];
  const head = el('div', 'permtitle', tx(questions.length > 1 ? 'Kurz gefragt, bevor es weitergeht' : 'Kurz gefragt'));
  head.prepend(icon('question'));
  card.appendChild(head);
  const groups = [];
  for (const q of questions) {
    const group = el('fieldset', 'qgroup');
    const options = Array.isArray(q.options) ? q.options : [];
    group.appendChild(el('legend', '', q.multi ? tx('{0} (mehrere möglich)', str(q.text)) : str(q.text)));
    const name = 'q' + ++questionNo;
    const boxes = [];
    for (const o of options) {
      const label = el('label', 'qopt');
      const box = el('input');
      box.type = q.multi ? 'checkbox' : 'radio';
      box.name = name;
      box.value = str(o.label);
      const words = el('span', 'qtext');
      words.appendChild(el('span', '', str(o.label)));
      if (str(o.text)) words.appendChild(el('small', '', o.text));
      label.append(box, words);
      group.appendChild(label);
      boxes.push(box);
    }
    const free = el('input', 'qfree');
    free.type = 'text';
    free.placeholder = options.length ? tx('Oder eigene Antwort') : tx('Deine Antwort');
    group.appendChild(free);
    if (!q.multi) {
      for (const box of boxes) box.addEventListener('change', () => { if (box.checked) free.value = ''; });
      free.addEventListener('input', () => { for (const box of boxes) box.checked = false; });
    }
    groups.push({ boxes, free });
    card.appendChild(group);
  }
  const row = el('div', 'permacts');
  const none = el('span', 'qnone');
  row.appendChild(button(tx('Antworten'), 'primary', () => {
    const answers = groups.map(g => {
      const parts = g.boxes.filter(b => b.checked).map(b => b.value);
      if (g.free.value.trim()) parts.push(g.free.value.trim());
      return parts.join(', ');
    });
    if (!answers.some(a => a !== '')) {
      none.textContent = tx('Noch nichts ausgewählt.');
      return;
    }
    answered(v, card, p.id, 'ja', JSON.stringify(answers));
  }));
  row.appendChild(button(tx('Entscheide du'), '', () => answered(v, card, p.id, 'nein', '')));
  row.appendChild(none);
  card.appendChild(row);
  return card;
}

function onPerm(v, p) {
  hideBusy(v);
  add(v, permCard(v, p), true);
  const questions = Array.isArray(p.questions) ? p.questions : [];
  if (p.kind === 'question' && questions.length) notify(v, tx('Hat eine Frage an dich: {0}', str(questions[0].text)));
  else notify(v, tx('Wartet auf deine Erlaubnis: {0}', core(p.title)));
  reloadSoon();
}

// ---- notes ----

function note(v, text, bad, buttons) {
  if (!v) return null;
  const node = el('div', bad ? 'note bad' : 'note');
  node.appendChild(el('span', '', text));
  for (const [label, action] of buttons || []) node.appendChild(button(label, 'mini', () => action(node)));
  add(v, node, bad);
  return node;
}

function planNote(v) {
  const node = note(v, tx('Passt der Plan?'), false, [[tx('Plan umsetzen'), n => {
    n.remove();
    api().SetMode(v.sid, 'fragen').then(() => {
      v.state.mode = 'fragen';
      if (isCurrent(v)) drawHead();
      sendText(v, tx('Setz den Plan jetzt um.'));
    }).catch(err => note(v, errText(err), true));
  }]]);
  node.classList.add('plannote');
}

function redoNote(v) {
  const node = note(v, tx('Zurückgesetzt.'), false, [[tx('Doch wiederherstellen'), () => call(api().Redo(v.sid), true)]]);
  node.classList.add('redonote');
}

// ---- turn end ----

function onDone(v, p) {
  endText(v);
  hideBusy(v);
  removePerms(v);
  v.state.busy = false;
  const error = str(p.error);
  if (p.canceled) {
    note(v, tx('Gestoppt.'));
  } else if (error) {
    const bad = note(v, core(error), true, [[tx('Weitermachen'), n => {
      n.remove();
      sendText(v, tx('Mach weiter.'));
    }]]);
    bad.classList.add('plannote');
    if (isCurrent(v)) ping();
  } else if (v.state.mode === 'plan' && !v.state.chat && v.chat.lastElementChild &&
             v.chat.lastElementChild.classList.contains('answer')) {
    planNote(v);
  }
  if (isCurrent(v)) {
    if (Number(p.tps) > 0) $('stats').textContent = tx('{0} Tokens/s', Math.round(Number(p.tps)));
    drawBusy();
    drawPlan();
    if (!document.activeElement || document.activeElement === document.body) $('input').focus();
  }
  if (typeof refreshChanges === 'function') refreshChanges(v);
  if (typeof versionsSoon === 'function') versionsSoon(v);
  reloadSessions();
  if (typeof drawAccount === 'function') drawAccount();
  if (sendQueued(v, p)) return;
  notify(v, p.canceled ? tx('Gestoppt.') : error ? tx('Fehler: {0}', core(error)) : tx('Die KI ist fertig.'));
}

// ---- start screens ----

function idea(text) {
  const b = button(text, 'idea', () => {
    const input = $('input');
    input.value = text;
    input.focus();
  });
  return b;
}

function startScreen(v) {
  const box = el('div', 'start');
  const s = v.state;
  if (s.chat) {
    box.append(el('h1', '', tx('Was beschäftigt dich?')),
      el('p', 'muted', tx('Frag einfach drauflos. Hier geht es ohne Projektordner, und deine Dateien bleiben unberührt.')));
    const ideas = el('div', 'ideas');
    for (const t of ['Erklär mir einfach, wie das Internet funktioniert', 'Hilf mir, eine freundliche E-Mail zu schreiben',
      'Gib mir Ideen für ein kleines Programm']) ideas.appendChild(idea(tx(t)));
    box.appendChild(ideas);
  } else if (!v.sid) {
    box.append(el('h1', '', tx('Welches Projekt?')),
      el('p', 'muted', tx('Leg etwas Neues an oder öffne einen Ordner. Die KI arbeitet nur darin und fragt dich vorher um Erlaubnis. Jede Änderung lässt sich zurücknehmen.')));
    const row = el('div', 'row');
    const fresh = button(tx('Neues Projekt'), 'primary', () => { if (typeof openNewProject === 'function') openNewProject(); });
    fresh.prepend(icon('plus'));
    const folder = button(tx('Ordner öffnen'), '', pickFolder);
    folder.prepend(icon('folder'));
    row.append(fresh, folder);
    box.appendChild(row);
    startProjects(box);
  } else {
    box.append(el('h1', '', tx('Was schmieden wir heute?')),
      el('p', 'muted', tx('Beschreib, was du haben willst. Ist etwas unklar, fragt die KI kurz nach und arbeitet dann durch, bis es fertig ist.')));
    const ideas = el('div', 'ideas');
    for (const t of ['Bau mir eine Website', 'Such Fehler im Code und schlag Lösungen vor', 'Erklär mir dieses Projekt']) {
      ideas.appendChild(idea(tx(t)));
    }
    box.appendChild(ideas);
  }
  return box;
}

function startProjects(box) {
  if (typeof api().Projects !== 'function') return;
  Promise.resolve(api().Projects()).then(list => {
    const usable = (Array.isArray(list) ? list : []).filter(p => !p.archived && !p.missing);
    if (!usable.length) return;
    const part = el('div', 'startprojects');
    part.appendChild(el('h2', '', tx('Deine Projekte')));
    for (const p of usable.slice(0, 4)) {
      const b = button('', 'project', () => call(api().OpenProject(p.folder, false), true));
      b.appendChild(el('span', '', p.name || folderName(p.folder)));
      const when = p.waiting ? tx('wartet auf dich') : p.busy ? tx('arbeitet') : age(p.updated);
      b.appendChild(el('small', 'muted', when));
      part.appendChild(b);
    }
    if (usable.length > 4) {
      part.appendChild(button(tx('Alle {0} Projekte', usable.length), 'link', () => {
        if (typeof openProjects === 'function') openProjects();
      }));
    }
    box.appendChild(part);
  }).catch(() => {});
}

// ---- drawing and showing ----

// Draws items [from, to) of a snapshot into a fragment.
function drawItems(v, items, from, to) {
  const frag = document.createDocumentFragment();
  for (let i = from; i < to; i++) {
    const item = items[i];
    if (item.type === 'user') {
      frag.appendChild(userBubble(v, str(item.text), item.turn, item.images));
    } else if (item.type === 'thought') {
      const card = thoughtCard(false);
      card.querySelector('.thoughtbody').textContent = str(item.text);
      finishThought(card, Number(item.seconds) || 0);
      frag.appendChild(card);
    } else if (item.type === 'auto') {
      const node = el('div', 'note');
      node.appendChild(el('span', '', core(str(item.text))));
      frag.appendChild(node);
    } else if (item.type === 'text') {
      const node = el('div', 'answer md');
      renderAnswer(v, node, str(item.text));
      frag.appendChild(node);
    } else {
      const card = toolCard(v, item);
      frag.appendChild(card);
      if (v.state.busy && item.result === undefined && i === items.length - 1) {
        v.running = card;
      } else {
        for (const img of finishTool(v, card, item.result, item.failed, item.images)) frag.appendChild(img);
      }
    }
  }
  return frag;
}

// A long history shows its end at once; the older items follow in small tasks
// above it, so that opening a session never blocks the page for long.
const FIRST_ITEMS = 120;
const OLDER_BATCH = 60;

function drawOlder(v, items, end, no) {
  setTimeout(() => {
    if (v.fillNo !== no) return;
    const start = Math.max(0, end - OLDER_BATCH);
    const frag = drawItems(v, items, start, end);
    const current = isCurrent(v);
    const box = scrollBox();
    const fromEnd = current && !atEnd ? box.scrollHeight - box.scrollTop : 0;
    v.chat.insertBefore(frag, v.chat.firstChild);
    if (current && atEnd) toEnd();
    else if (current) box.scrollTop = box.scrollHeight - fromEnd;
    if (start > 0) drawOlder(v, items, start, no);
  }, 0);
}

function fill(v) {
  const s = v.state;
  v.fillNo = (v.fillNo || 0) + 1;
  v.chat.replaceChildren();
  v.tools.clear();
  v.textEl = null;
  v.raw = '';
  v.thoughtEl = null;
  v.thinking = null;
  v.running = null;
  const items = Array.isArray(s.items) ? s.items : [];
  const first = Math.max(0, items.length - FIRST_ITEMS);
  v.chat.appendChild(drawItems(v, items, first, items.length));
  if (first > 0) drawOlder(v, items, first, v.fillNo);
  if (!items.length) v.chat.appendChild(startScreen(v));
  const perms = Array.isArray(s.perms) ? s.perms : [];
  if (s.busy && !perms.length) showBusy(v);
  for (const p of perms) add(v, permCard(v, p));
  v.bg.clear();
  for (const info of Array.isArray(s.bg) ? s.bg : []) v.bg.set(info.id, { info, out: '' });
  if (s.canRedo) redoNote(v);
}

function saveCurrent() {
  if (!cur) return;
  cur.scroll = atEndNow() ? null : scrollBox().scrollTop;
  cur.draft = $('input').value;
}

function rememberArea(name) {
  try {
    localStorage.setItem('area', name);
  } catch {
    // a page without storage forgets the area
  }
}

function show(state, fresh) {
  saveCurrent();
  const sid = state.sessionId || '';
  let v = sid ? views.get(sid) : null;
  if (!v) {
    v = newView(state);
    if (sid) views.set(sid, v);
    fill(v);
  } else if (fresh) {
    v.state = state;
    v.plan = state.plan || [];
    v.used = state.used || 0;
    v.total = state.total || 0;
    fill(v);
  } else {
    v.state = Object.assign({}, state, { items: null });
    v.plan = state.plan || v.plan;
    if (state.total) {
      v.used = state.used;
      v.total = state.total;
    }
  }
  cur = v;
  const name = state.chat ? 'chat' : 'schmiede';
  lastSid[name] = sid;
  rememberArea(name);
  const box = scrollBox();
  box.replaceChildren(v.chat);
  if (v.scroll === null) toEnd();
  else {
    box.scrollTop = v.scroll;
    atEnd = atEndNow();
    $('toEnd').hidden = atEnd;
  }
  $('composer').hidden = !sid;
  $('input').value = v.draft;
  $('menu').hidden = true;
  document.documentElement.dataset.theme = state.theme || 'system';
  $('stats').textContent = '';
  drawHead();
  drawBusy();
  drawPlan();
  if (typeof drawQueue === 'function') drawQueue(v);
  if (typeof drawAttach === 'function') drawAttach(v);
  drawContext();
  if (typeof drawPanel === 'function') drawPanel(v);
  if (typeof refreshChanges === 'function') refreshChanges(v);
  reloadSessions();
  if (sid) $('input').focus();
  if (typeof gate === 'function') gate();
  return v;
}

// Every call that answers with a snapshot: show it, or say why not.
async function call(promise, fresh) {
  try {
    const state = await promise;
    return show(state, fresh);
  } catch (err) {
    note(cur, errText(err), true);
    return null;
  }
}

// ---- stopping (sending is the composer's, composer.js) ----

function stop() {
  if (cur && busy(cur)) api().Stop(cur.sid).catch(err => note(cur, errText(err), true));
}

// ---- events ----

const SESSION_EVENTS = {
  text: (v, p) => onText(v, str(p.text)),
  thought: (v, p) => onThought(v, str(p.text)),
  progress: onProgress,
  discard: v => {
    if (v.thoughtEl) v.thoughtEl.remove();
    if (v.textEl) v.textEl.remove();
    v.thoughtEl = null;
    v.textEl = null;
    v.raw = '';
    showBusy(v);
  },
  toolStart: onToolStart,
  toolOutput: (v, p) => onToolOutput(v, p.id, str(p.text)),
  toolEnd: onToolEnd,
  perm: onPerm,
  notice: (v, p) => {
    endText(v);
    note(v, core(str(p.text)));
  },
  plan: (v, p) => {
    v.plan = Array.isArray(p.items) ? p.items : [];
    if (isCurrent(v)) drawPlan();
  },
  context: (v, p) => {
    v.used = Number(p.used) || 0;
    v.total = Number(p.total) || 0;
    if (isCurrent(v)) drawContext();
  },
  file: v => {
    if (typeof refreshChangesSoon === 'function') refreshChangesSoon(v);
    if (typeof reloadPreview === 'function') reloadPreview(v);
    if (typeof versionsSoon === 'function') versionsSoon(v);
  },
  bg: (v, p) => {
    const info = p.info || {};
    const known = v.bg.get(info.id);
    v.bg.set(info.id, { info, out: known ? known.out : '' });
    if (isCurrent(v) && typeof drawPanel === 'function') drawPanel(v);
  },
  bgOutput: (v, p) => {
    const known = v.bg.get(p.id);
    if (known) known.out += str(p.text);
    if (typeof bgOutput === 'function') bgOutput(v, p);
  },
  drop: (v, p) => {
    if (typeof takeDrop === 'function') takeDrop(v, p);
  },
  done: onDone,
};

function bindEvents() {
  const on = shell().EventsOn;
  if (!on) return;
  for (const [name, handle] of Object.entries(SESSION_EVENTS)) {
    on(name, payload => {
      const v = payload && views.get(payload.sid);
      if (v) handle(v, payload);
    });
  }
}

// ---- header, busy, plan, context ----

function folderName(folder) {
  const parts = String(folder || '').split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(folder || '');
}

function drawHead() {
  const v = cur;
  if (!v) return;
  const s = v.state;
  const chat = !!s.chat;
  $('btnNew').querySelector('span').textContent = chat ? tx('Neuer Chat') : tx('Neue Sitzung');
  $('btnFolder').hidden = chat;
  $('btnProjects').hidden = chat;
  $('panelTabs').hidden = chat;
  $('find').placeholder = chat ? tx('Chats durchsuchen') : tx('Sitzungen durchsuchen');
  $('input').placeholder = chat ? tx('Schreib etwas') : tx('Was soll ich bauen oder ändern?');
  $('tip').textContent = s.title || s.items === null ? '' :
    chat ? tx('Tipp / für Befehle') : tx('Tipp @ für Dateien und / für Befehle');
  const title = $('title');
  title.textContent = s.title || (chat ? tx('Neuer Chat') : s.folder ? tx('Neue Sitzung') : tx('Kein Projekt'));
  title.disabled = !s.title;
  const folder = $('folder');
  folder.textContent = chat ? '' : s.project || folderName(s.folder);
  folder.title = chat ? '' : s.folder || '';
  for (const b of document.querySelectorAll('#areas [data-area]')) {
    b.setAttribute('aria-pressed', String(b.dataset.area === area()));
  }
  const profiles = Array.isArray(s.profiles) ? s.profiles : [];
  const select = $('profile');
  select.replaceChildren();
  for (const name of profiles) {
    const option = el('option', '', tx(name));
    option.value = name;
    option.selected = name === s.profile;
    select.appendChild(option);
  }
  $('profileRow').hidden = profiles.length < 2;
  const mode = MODE_LOOK[s.mode] ? s.mode : 'fragen';
  for (const b of document.querySelectorAll('#modes [data-mode]')) {
    b.setAttribute('aria-checked', String(b.dataset.mode === mode));
  }
  const pill = $('btnMode');
  pill.replaceChildren(icon(MODE_LOOK[mode].icon), el('span', '', tx(MODE_LOOK[mode].text)));
  pill.classList.toggle('hot', mode === 'auto');
  drawModel();
}

function drawBusy() {
  const v = cur;
  if (!v) return;
  const working = busy(v);
  const sid = !!v.sid;
  $('btnStop').hidden = !working;
  const send = $('btnSend');
  send.title = working ? tx('Danach senden') : tx('Senden (Enter)');
  $('composer').hidden = !sid;
  for (const id of ['btnAttach', 'btnSend', 'input']) $(id).disabled = !sid;
  $('btnNew').disabled = !sid && !v.state.chat;
  $('modelDrop').hidden = !sid;
  for (const b of $('panelTabs').querySelectorAll('button')) b.disabled = !sid;
  $('profile').disabled = working;
  $('modeDrop').hidden = !sid || !!v.state.chat;
  drawModel();
}

function drawPlan() {
  const box = $('plan');
  const v = cur;
  const items = v && Array.isArray(v.plan) ? v.plan : [];
  const allDone = items.every(i => i.status === 'fertig');
  if (!v || !items.length || (allDone && !busy(v))) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const active = items.find(i => i.status === 'aktiv') || items.find(i => i.status === 'offen');
  const done = items.filter(i => i.status === 'fertig').length;
  box.querySelector('.planstep').textContent = active ? str(active.text) : tx('Alle Schritte erledigt');
  box.querySelector('.plancount').textContent = tx('{0} von {1}', done, items.length);
  box.querySelector('.planbar i').style.width = Math.round(done / items.length * 100) + '%';
  const list = box.querySelector('.planlist');
  list.replaceChildren();
  for (const item of items) {
    const status = ['offen', 'aktiv', 'fertig'].includes(item.status) ? item.status : 'offen';
    const li = el('li', status);
    li.appendChild(el('span', '', str(item.text)));
    if (status !== 'offen') li.appendChild(el('small', '', status === 'fertig' ? tx(' fertig') : tx(' läuft')));
    list.appendChild(li);
  }
}

function drawContext() {
  const box = $('context');
  const v = cur;
  if (!v || !v.sid || !v.total) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const pct = Math.min(100, Math.round(v.used / v.total * 100));
  box.querySelector('.ctxtext').textContent = tx('Gedächtnis {0} %', pct);
  box.querySelector('.ctxbar i').style.width = pct + '%';
  box.classList.toggle('warn', pct > 80);
  box.title = tx('Etwa {0} von {1} Tokens belegt. Wird es voll, fasst die App ältere Teile für die KI zusammen.',
    v.used.toLocaleString(LOC), v.total.toLocaleString(LOC));
}

// ---- model and thinking menu ----

function thinkOf(value) {
  return THINKS.find(t => t.value === value) || THINKS[3];
}

function drawModel() {
  const v = cur;
  if (!v) return;
  const s = v.state;
  const list = offers.get(s.profile) || [];
  const offer = list.find(o => o.id === s.model);
  const pill = $('btnModel');
  pill.querySelector('.modelname').textContent = (offer && offer.name) || s.model || tx('Modell');
  const level = thinkOf(s.think || '');
  pill.querySelector('.thinkname').textContent = tx(level.name);
  const working = busy(v);
  const models = $('models');
  models.replaceChildren();
  for (const o of list.length ? list : [{ id: s.model, name: s.model, text: '' }]) {
    if (!o.id) continue;
    const b = button('', 'radio', () => {
      if (o.id !== s.model) call(api().SetModel(v.sid, o.id), false);
    });
    b.setAttribute('role', 'menuitemradio');
    b.setAttribute('aria-checked', String(o.id === s.model));
    b.disabled = working;
    b.appendChild(el('span', '', o.name || o.id));
    b.appendChild(el('small', 'muted', o.bereit === false ? tx('Gerade nicht erreichbar') : str(o.text)));
    models.appendChild(b);
  }
  const thinks = $('thinks');
  thinks.replaceChildren();
  for (const t of THINKS) {
    const b = button(tx(t.name), 'think', () => setThink(v, t.value));
    b.setAttribute('role', 'menuitemradio');
    b.setAttribute('aria-checked', String(t === level));
    b.disabled = working;
    thinks.appendChild(b);
  }
  $('thinkInfo').textContent = tx(level.text) + (working ? ' ' + tx('Ändern geht, sobald die KI fertig ist.') : '');
}

function setThink(v, value) {
  api().SetThink(v.sid, value).then(state => {
    v.state.think = state.think;
    if (isCurrent(v)) drawModel();
  }).catch(err => note(v, errText(err), true));
}

function loadOffers(profile) {
  Promise.resolve(api().Models(profile)).then(list => {
    offers.set(profile, Array.isArray(list) ? list : []);
    if (cur && cur.state.profile === profile) drawModel();
  }).catch(() => {});
}

// ---- pop-up menus ----

function menuButtons(menu) {
  return [...menu.querySelectorAll('button')].filter(b => !b.disabled && !b.hidden && b.offsetParent !== null);
}

function closeMenus(except) {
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

function toggleMenu(opener) {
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

function menuKey(e) {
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

// ---- session list ----

function age(ms) {
  const minutes = Math.round((Date.now() - Number(ms)) / 60000);
  if (minutes < 1) return tx('gerade eben');
  if (minutes < 60) return tx('vor {0} Min.', minutes);
  if (minutes < 1440) return tx('vor {0} Std.', Math.round(minutes / 60));
  return new Date(Number(ms)).toLocaleDateString(LOC);
}

function dayGroup(ms, now = new Date()) {
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (ms >= day) return 'Heute';
  if (ms >= day - 86400000) return 'Gestern';
  if (ms >= day - 7 * 86400000) return 'Letzte 7 Tage';
  return 'Älter';
}

function reloadSoon() {
  clearTimeout(listTimer);
  listTimer = setTimeout(reloadSessions, LIST_DELAY);
}

function reloadSessions() {
  if (typeof refreshProjects === 'function') refreshProjects();
  const no = ++listNo;
  const query = $('find').value;
  return Promise.resolve(api().ListSessions(query)).then(list => {
    if (no !== listNo) return;
    lastList = Array.isArray(list) ? list : [];
    adoptTitles(lastList);
    drawSessions(query);
  }).catch(() => {});
}

// A session gets its title from its first message; the list is where the page learns it.
function adoptTitles(list) {
  for (const s of list) {
    const v = views.get(s.id);
    if (!v || v.state.title || !s.title) continue;
    v.state.title = s.title;
    if (isCurrent(v)) drawHead();
  }
}

function drawDots(list) {
  for (const b of document.querySelectorAll('#areas [data-area]')) {
    const dot = b.querySelector('.dot');
    const other = b.dataset.area !== area();
    const mine = list.filter(s => !!s.chat === (b.dataset.area === 'chat'));
    dot.className = 'dot';
    dot.title = '';
    if (!other) continue;
    if (mine.some(s => s.waiting)) {
      dot.classList.add('wait');
      dot.title = tx('Wartet auf dich');
    } else if (mine.some(s => s.busy)) {
      dot.classList.add('work');
      dot.title = tx('Arbeitet');
    }
  }
}

function drawSessions(query) {
  const box = $('sessions');
  const chat = area() === 'chat';
  const searching = query.trim() !== '';
  drawDots(lastList);
  let list = lastList.filter(s => !!s.chat === chat && (searching || !s.archived));
  box.replaceChildren();
  if (!list.length) {
    box.appendChild(el('p', 'empty', searching ? tx('Nichts gefunden.') : chat ? tx('Noch keine Chats.') : tx('Noch keine Sitzungen.')));
    return;
  }
  if (!chat && !searching) list = list.filter(s => s.pinned).concat(list.filter(s => !s.pinned));
  if (searching) {
    for (const s of list) box.appendChild(sessionRow(s, true));
    return;
  }
  const groups = new Map();
  for (const s of list) {
    const key = chat ? dayGroup(Number(s.updated)) : String(s.folder || '').toLowerCase();
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(s);
  }
  for (const [key, members] of groups) {
    const group = el('div', 'group');
    const head = el('div', 'grouphead');
    if (chat) {
      head.appendChild(el('span', '', tx(key)));
    } else {
      const first = members[0];
      const name = first.project || folderName(first.folder);
      const label = el('span', '', name);
      label.title = first.folder;
      const plus = button('', 'mini icon', () => call(api().OpenProject(first.folder, true), true));
      plus.appendChild(icon('plus'));
      plus.title = tx('Neue Sitzung in {0}', name);
      plus.setAttribute('aria-label', plus.title);
      head.append(label, plus);
    }
    group.appendChild(head);
    for (const s of members) group.appendChild(sessionRow(s, false));
    box.appendChild(group);
  }
}

function sessionRow(s, searching) {
  const row = el('div', 'srow');
  if (cur && s.id === cur.sid) row.classList.add('current');
  const title = s.title || tx('Ohne Titel');
  const open = button('', 'sopen', () => openSession(s.id));
  open.appendChild(el('span', 'stitle', title));
  let line = '';
  if (s.waiting) line = tx('wartet auf dich');
  else if (s.busy) line = tx('arbeitet');
  else if (s.match) line = s.match;
  else if (searching && !s.chat) line = s.project || folderName(s.folder);
  if (line) open.appendChild(el('small', s.waiting ? 'sline wait' : 'sline', line));
  open.title = [title, s.folder, age(s.updated)].filter(Boolean).join('\n');
  const rename = button('✎', 'mini', () => renameSession(s.id, title));
  rename.title = tx('Umbenennen');
  rename.setAttribute('aria-label', rename.title);
  const del = button('✕', 'mini', () => deleteSession(s));
  del.title = tx('Löschen');
  del.setAttribute('aria-label', del.title);
  row.append(open, rename, del);
  return row;
}

function openSession(sid) {
  return call(api().OpenSession(sid), !views.has(sid));
}

function renameSession(sid, name) {
  if (typeof openRename !== 'function') return;
  openRename(name, '', async text => {
    const clean = text.trim();
    if (!clean) return;
    try {
      await api().RenameSession(sid, clean);
    } catch (err) {
      note(cur, errText(err), true);
      return;
    }
    const v = views.get(sid);
    if (v) v.state.title = clean;
    if (v && isCurrent(v)) drawHead();
    reloadSessions();
  });
}

async function deleteSession(s) {
  const title = s.title || tx('Ohne Titel');
  const yes = await ask(s.chat ? tx('Chat löschen?') : tx('Sitzung löschen?'),
    s.chat ? tx('„{0}“ wird gelöscht.', title)
      : tx('„{0}“ und ihre Sicherungen werden gelöscht. Deine Projektdateien bleiben, wie sie sind.', title),
    tx('Löschen'));
  if (!yes) return;
  try {
    const state = await api().DeleteSession(s.id);
    views.delete(s.id);
    show(state, true);
  } catch (err) {
    note(cur, errText(err), true);
  }
}

// ---- areas and commands ----

function chooseArea(name) {
  if (name === area()) {
    $('input').focus();
    return;
  }
  const sid = lastSid[name];
  if (sid && views.has(sid)) openSession(sid);
  else call(name === 'chat' ? api().NewChat() : api().Home(), true);
}

function newSession() {
  if (!cur) return;
  if (cur.state.chat) {
    call(api().NewChat(), true);
    return;
  }
  if (!cur.sid) return;
  call(api().NewSession(cur.sid), true);
}

function pickFolder() {
  call(api().PickFolder(), true);
}

function notify(v, text) {
  if (document.hasFocus()) return;
  Promise.resolve(api().Notify((v && v.state.title) || 'varnix', text)).catch(() => {});
}

function ping() {
  const profile = cur ? cur.state.profile : '';
  return Promise.resolve(api().Ping(profile)).then(error => {
    const status = $('status');
    status.classList.toggle('bad', !!error);
    status.classList.toggle('ok', !error);
    status.title = error ? core(error) : '';
    status.querySelector('span').textContent = error ? tx('Modell nicht erreichbar') : tx('Modell verbunden');
    if (!error) loadOffers(profile);
    if (typeof drawAccount === 'function') drawAccount();
  }).catch(() => {});
}

// ---- window buttons ----

function drawMax() {
  Promise.resolve(shell().WindowIsMaximised ? shell().WindowIsMaximised() : false).then(max => {
    document.body.classList.toggle('max', !!max);
    $('winMax').title = max ? tx('Verkleinern') : tx('Maximieren');
  }).catch(() => {});
}

// ---- keyboard ----

function blocked() {
  if (document.querySelector('dialog[open], #shellDialog')) return true;
  return !$('login').hidden || !$('welcome').hidden;
}

function togglePanelTab(tab) {
  const b = document.querySelector(`#panelTabs [data-tab="${tab}"]`);
  if (b && !b.disabled) b.click();
}

const TAB_KEYS = { 1: 'files', 2: 'changes', 3: 'bg', 4: 'web', 5: 'git' };

function shortcut(e) {
  if (menuKey(e)) {
    e.preventDefault();
    return;
  }
  if (blocked()) return;
  const coding = cur && cur.sid && !cur.state.chat;
  if (e.key === 'F1') {
    e.preventDefault();
    if (typeof openHelp === 'function') openHelp();
    return;
  }
  if (e.key === 'Escape') {
    if (cur && busy(cur)) {
      e.preventDefault();
      stop();
    }
    return;
  }
  if (!e.ctrlKey || e.altKey || e.shiftKey) return;
  const key = e.key.toLowerCase();
  const actions = {
    n: newSession,
    o: pickFolder,
    p: () => { if (typeof openProjects === 'function') openProjects(); },
    b: () => chooseArea(area() === 'chat' ? 'schmiede' : 'chat'),
    k: () => { $('find').focus(); $('find').select(); },
    l: () => $('input').focus(),
    ',': () => { if (typeof openSettings === 'function') openSettings(); },
    m: () => { if (coding) setMode(MODES[(MODES.indexOf(cur.state.mode) + 1) % MODES.length]); },
  };
  if (actions[key]) {
    e.preventDefault();
    actions[key]();
  } else if (TAB_KEYS[key]) {
    e.preventDefault();
    if (coding) togglePanelTab(TAB_KEYS[key]);
  }
}

// The pill shows the new mode at once, so that quick presses step on from it;
// the calls go out one after the other so that the last one wins.
function setMode(mode) {
  const v = cur;
  if (!v || !v.sid) return;
  const before = v.state.mode;
  v.state.mode = mode;
  drawHead();
  v.modeCalls = (v.modeCalls || Promise.resolve()).then(() => api().SetMode(v.sid, mode)).catch(err => {
    if (v.state.mode === mode) v.state.mode = before;
    if (isCurrent(v)) drawHead();
    note(v, errText(err), true);
  });
}

// ---- wiring of the static page ----

function inDrag(target) {
  return target.closest('.drag') && !target.closest('button, input, textarea, select, a, summary, label, [data-pane] *');
}

function wirePage() {
  const box = scrollBox();
  box.addEventListener('scroll', () => {
    atEnd = atEndNow();
    $('toEnd').hidden = atEnd;
  });
  new ResizeObserver(() => { if (atEnd) toEnd(); }).observe(box);
  box.addEventListener('load', () => { if (atEnd) toEnd(); }, true);
  box.addEventListener('click', e => {
    const link = e.target.closest('a[href]');
    if (link) {
      e.preventDefault();
      openAddress(link.href);
      return;
    }
    const copy = e.target.closest('button[data-copy]');
    if (copy) {
      const code = copy.closest('.codeblock').querySelector('code');
      copyText(code.textContent).then(() => flash(copy)).catch(() => {});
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
  $('photo').addEventListener('click', () => $('photo').close());
  $('toEnd').addEventListener('click', toEnd);

  for (const b of document.querySelectorAll('#areas [data-area]')) b.addEventListener('click', () => chooseArea(b.dataset.area));
  $('btnNew').addEventListener('click', newSession);
  $('btnFolder').addEventListener('click', pickFolder);
  $('btnProjects').addEventListener('click', () => { if (typeof openProjects === 'function') openProjects(); });
  $('find').addEventListener('input', reloadSoon);
  $('title').addEventListener('click', () => {
    if (cur && cur.sid && cur.state.title) renameSession(cur.sid, cur.state.title);
  });
  $('btnExtend').addEventListener('click', () => { closeMenus(); if (typeof openExtend === 'function') openExtend(); });
  $('btnSettings').addEventListener('click', () => { closeMenus(); if (typeof openSettings === 'function') openSettings(); });
  $('btnHelp').addEventListener('click', () => { closeMenus(); if (typeof openHelp === 'function') openHelp(); });
  for (const b of document.querySelectorAll('#modes [data-mode]')) {
    b.addEventListener('click', () => {
      closeMenus();
      setMode(b.dataset.mode);
    });
  }
  $('profile').addEventListener('change', () => {
    if (cur) call(api().SetProfile(cur.sid, $('profile').value), false);
  });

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

  $('btnStop').addEventListener('click', stop);
  document.addEventListener('keydown', shortcut);

  $('winMin').addEventListener('click', () => shell().WindowMinimise && shell().WindowMinimise());
  $('winMax').addEventListener('click', () => shell().WindowToggleMaximise && shell().WindowToggleMaximise());
  $('winClose').addEventListener('click', () => shell().Quit && shell().Quit());
  window.addEventListener('resize', drawMax);
  document.addEventListener('dblclick', e => {
    if (inDrag(e.target) && shell().WindowToggleMaximise) shell().WindowToggleMaximise();
  });
  setInterval(tickBusy, 1000);
  drawMax();
}
