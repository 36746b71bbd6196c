// Modal dialogs and the page's start: confirmation, renaming, undo, settings
// with the server profiles, the sign-in screen and the account, the update
// offer and the help. Dialogs are native <dialog> elements: the browser keeps
// the rest of the page inert; the focus is moved in, kept inside and given back.

// ---- dialog frame ----

function focusables(root) {
  const list = root.querySelectorAll('button, input, select, textarea, summary, [tabindex]:not([tabindex="-1"])');
  return [...list].filter(node => !node.disabled && !node.hidden && node.offsetParent !== null && !node.closest('[hidden]'));
}

// Opens a dialog with the focus on `first` and gives the focus back when it closes.
function openModal(dlg, first) {
  if (!dlg.open) {
    const back = document.activeElement;
    dlg.addEventListener('close', () => {
      const open = document.querySelectorAll('dialog[open]');
      const top = open.length ? open[open.length - 1] : null;
      if (back && back.isConnected && typeof back.focus === 'function' && (!top || top.contains(back))) back.focus();
    }, { once: true });
    dlg.showModal();
  }
  const target = first || focusables(dlg)[0];
  if (target) target.focus();
}

// Tab and Shift Tab go round inside the open dialog or the screen in front.
function trapTab(e) {
  if (e.key !== 'Tab') return;
  const dialogs = [...document.querySelectorAll('dialog[open]')];
  const root = dialogs.length ? dialogs[dialogs.length - 1] : [$('welcome'), $('login')].find(s => !s.hidden);
  if (!root) return;
  const list = focusables(root);
  if (!list.length) return;
  const first = list[0];
  const last = list[list.length - 1];
  const inside = root.contains(document.activeElement);
  if (e.shiftKey && (document.activeElement === first || !inside)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
    e.preventDefault();
    first.focus();
  }
}

function dlgFrame(dlg, title) {
  const form = el('form', 'dlg');
  form.method = 'dialog';
  const heading = el('h2', 'dlgtitle', title);
  heading.id = dlg.id + 'Title';
  dlg.setAttribute('aria-labelledby', heading.id);
  form.appendChild(heading);
  dlg.replaceChildren(form);
  return form;
}

function field(labelText, input, hint) {
  const label = el('label', 'field');
  label.appendChild(el('span', 'fieldname', labelText));
  label.appendChild(input);
  if (hint) label.appendChild(el('small', 'muted', hint));
  return label;
}

function textInput(value, max) {
  const input = el('input');
  input.type = 'text';
  input.spellcheck = false;
  if (max) input.maxLength = max;
  input.value = value === undefined || value === null ? '' : String(value);
  return input;
}

function checkRow(labelText, checked, hint) {
  const label = el('label', 'check');
  const box = el('input');
  box.type = 'checkbox';
  box.checked = !!checked;
  const words = el('span', 'checktext');
  words.appendChild(el('span', '', labelText));
  if (hint) words.appendChild(el('small', 'muted', hint));
  label.append(box, words);
  return { label, box };
}

function selectOf(choices, value) {
  const select = el('select');
  for (const [key, text] of choices) {
    const option = el('option', '', text);
    option.value = key;
    select.appendChild(option);
  }
  select.value = value;
  return select;
}

// ---- confirmation ----

// Resolves to true only for the confirm button.
function ask(title, text, confirmLabel) {
  const dlg = $('confirm');
  dlg.querySelector('.dlgtitle').textContent = title;
  dlg.querySelector('.dlgtext').textContent = text;
  dlg.querySelector('.dlgok').textContent = confirmLabel;
  dlg.returnValue = '';
  return new Promise(resolve => {
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok'), { once: true });
    openModal(dlg, dlg.querySelector('.dlgcancel'));
  });
}

// ---- renaming ----

// `action` gets the field's text when the user confirms.
function openRename(name, heading, action) {
  const dlg = $('rename');
  const input = dlg.querySelector('.dlgname');
  dlg.querySelector('.dlgtitle').textContent = heading || tx('Sitzung umbenennen');
  input.value = String(name || '').slice(0, 100);
  dlg.returnValue = '';
  dlg.addEventListener('close', () => {
    if (dlg.returnValue === 'ok') action(input.value);
  }, { once: true });
  openModal(dlg, input);
  input.select();
}

// ---- undo ----

async function openUndo(v, turn, text) {
  if (!v || !v.sid) return;
  if (busy(v)) {
    note(v, tx('Die KI arbeitet gerade. Erst stoppen oder warten.'));
    return;
  }
  let files;
  try {
    files = await api().UndoPreview(v.sid, turn);
  } catch (err) {
    note(v, errText(err), true);
    return;
  }
  files = Array.isArray(files) ? files : [];
  const dlg = $('undo');
  const form = dlgFrame(dlg, tx('Vor diese Nachricht zurücksetzen?'));
  if (!files.length) {
    form.appendChild(el('p', '', tx('Seit dieser Nachricht hat die KI keine Dateien geändert.')));
  } else {
    const list = el('ul', 'undolist');
    for (const f of files) {
      const li = el('li');
      li.appendChild(el('code', '', f.path));
      li.appendChild(document.createTextNode(f.delete ? tx(' wird gelöscht, gab es vorher nicht') : tx(' bekommt den alten Stand')));
      if (f.conflict) li.appendChild(el('div', 'warn small', tx('Wurde danach noch von jemand anderem geändert, das geht verloren.')));
      list.appendChild(li);
    }
    form.appendChild(list);
  }
  form.appendChild(el('p', 'muted small', tx('Was Befehle an Dateien geändert haben, wird nicht zurückgesetzt. Das Zurücksetzen selbst kannst du bis zur nächsten Nachricht wieder aufheben.')));
  const error = el('p', 'error');
  const row = el('div', 'row');
  const cancel = button(tx('Abbrechen'), '', () => dlg.close());
  row.appendChild(cancel);
  const run = async chat => {
    for (const b of row.querySelectorAll('button')) b.disabled = true;
    error.textContent = '';
    try {
      const state = await api().Undo(v.sid, turn, chat);
      dlg.close();
      v.draft = '';
      if (isCurrent(v)) $('input').value = '';
      const shown = show(state, true);
      if (chat && shown && isCurrent(shown) && $('input').value === '') {
        $('input').value = text;
        shown.draft = text;
      }
    } catch (err) {
      error.textContent = errText(err);
      for (const b of row.querySelectorAll('button')) b.disabled = false;
    }
  };
  if (files.length) row.appendChild(button(tx('Nur Dateien'), '', () => run(false)));
  row.appendChild(button(files.length ? tx('Dateien und Chat') : tx('Chat zurücksetzen'), 'primary', () => run(true)));
  form.append(error, row);
  openModal(dlg, cancel);
}

// ---- settings ----

const THEME_CHOICES = [['system', 'Wie das System'], ['dunkel', 'Dunkel'], ['hell', 'Hell']];
const SEARCH_CHOICES = [
  ['auto', 'Automatisch (empfohlen)'], ['duckduckgo', 'DuckDuckGo'], ['searxng', 'SearXNG (eigener Server)'],
  ['brave', 'Brave Search (mit Schlüssel)'], ['aus', 'Aus'],
];
const DEFAULT_CONTEXT = 32768;
const DEFAULT_ANSWER = 8192;

let edit = null;
let hordeBase = '';

function translated(choices) {
  return choices.map(([key, text]) => [key, tx(text)]);
}

function isHorde(p) {
  if (!p || p.account || !hordeBase) return false;
  try {
    return new URL(String(p.base_url || '')).host.toLowerCase() === new URL(hordeBase).host.toLowerCase();
  } catch {
    return false;
  }
}

async function learnHorde() {
  if (hordeBase) return;
  try {
    hordeBase = String((await api().HordeProfile()).base_url || '');
  } catch {
    hordeBase = '';
  }
}

function profileLabel(p) {
  return p.name ? tx(p.name) : tx('Ohne Namen');
}

function signedIn(cfg) {
  return cfg.profiles.some(p => p.account && p.api_key);
}

async function openSettings() {
  let cfg;
  try {
    cfg = await api().GetSettings();
  } catch (err) {
    note(cur, errText(err), true);
    return;
  }
  await learnHorde();
  cfg = JSON.parse(JSON.stringify(cfg));
  if (!Array.isArray(cfg.profiles)) cfg.profiles = [];
  const wanted = cur && cur.state.profile ? cur.state.profile : cfg.active;
  let index = cfg.profiles.findIndex(p => p.name === wanted);
  if (index < 0) index = cfg.profiles.findIndex(p => p.name === cfg.active);
  edit = { cfg, index: Math.max(0, index), tested: [], ui: null, found: localServers() };
  drawSettings();
  openModal($('settings'), edit.ui.profileList.querySelector('[aria-pressed="true"]'));
}

function drawSettings() {
  const dlg = $('settings');
  const cfg = edit.cfg;
  const form = dlgFrame(dlg, tx('Einstellungen'));
  form.classList.add('settings');
  const ui = {};
  edit.ui = ui;

  const account = el('fieldset', 'group');
  account.appendChild(el('legend', '', tx('varnix-Konto')));
  const accountProfile = cfg.profiles.find(p => p.account && p.api_key);
  const known = accountLast.name;
  account.appendChild(el('p', '', !accountProfile ? tx('Du bist nicht angemeldet. Modell und Schlüssel trägt varnix beim Anmelden selbst ein.')
    : known ? tx('Angemeldet als {0}.', known) : tx('Angemeldet.')));
  account.appendChild(button(accountProfile ? tx('Konto und Abmelden') : tx('Anmelden'), '', () => {
    $('settings').close();
    if (accountProfile) openAccount();
    else connectAccount(false);
  }));
  form.appendChild(account);

  const behave = el('fieldset', 'group');
  behave.appendChild(el('legend', '', tx('Verhalten')));
  ui.lang = selectOf([['de', 'Deutsch'], ['en', 'English']], cfg.lang === 'en' ? 'en' : 'de');
  ui.mode = selectOf(MODES.map(m => [m, tx(MODE_LOOK[m].text)]), MODES.includes(cfg.mode) ? cfg.mode : 'fragen');
  ui.theme = selectOf(translated(THEME_CHOICES), THEME_CHOICES.some(t => t[0] === cfg.theme) ? cfg.theme : 'system');
  const auto = checkRow(tx('Von selbst weiterarbeiten, bis alles erledigt ist'), cfg.auto,
    tx('Hält an, wenn eine Frage offen ist oder nichts mehr vorangeht. Befehle fragen weiter nach Erlaubnis.'));
  const notifyRow = checkRow(tx('Desktop-Benachrichtigung, wenn die KI fertig ist oder eine Erlaubnis braucht'), cfg.notify);
  ui.auto = auto.box;
  ui.notify = notifyRow.box;
  behave.append(field(tx('Sprache / Language'), ui.lang), field(tx('Neue Sitzungen starten mit'), ui.mode),
    field(tx('Design'), ui.theme), auto.label, notifyRow.label);
  form.appendChild(behave);

  const web = el('fieldset', 'group');
  web.appendChild(el('legend', '', tx('Websuche')));
  ui.search = selectOf(translated(SEARCH_CHOICES), SEARCH_CHOICES.some(s => s[0] === cfg.search) ? cfg.search : 'auto');
  ui.searchUrl = textInput(cfg.search_url);
  ui.searchKey = textInput(cfg.search_key);
  ui.searchKey.type = 'password';
  const autoText = el('p', 'muted small', tx('Sucht über dein varnix-Konto. Geht das gerade nicht, fragt die App DuckDuckGo von deinem PC aus.'));
  const urlRow = field(tx('SearXNG-Adresse'), ui.searchUrl);
  const keyRow = field(tx('Brave-Schlüssel'), ui.searchKey);
  const showSearch = () => {
    autoText.hidden = ui.search.value !== 'auto';
    urlRow.hidden = ui.search.value !== 'searxng';
    keyRow.hidden = ui.search.value !== 'brave';
  };
  ui.search.addEventListener('change', showSearch);
  showSearch();
  web.append(field(tx('Suchdienst'), ui.search), autoText, urlRow, keyRow);
  form.appendChild(web);

  const servers = el('fieldset', 'group');
  servers.appendChild(el('legend', '', tx('Server und Modelle')));
  ui.profileList = el('div', 'proflist');
  ui.profileList.setAttribute('role', 'group');
  ui.profileList.setAttribute('aria-label', tx('Server und Modelle'));
  const acts = el('div', 'row');
  ui.del = button(tx('Löschen'), '', deleteProfile);
  acts.append(button(tx('Eigenen Server hinzufügen'), '', addOwnProfile), button(tx('AI Horde hinzufügen'), '', addHordeProfile), ui.del);
  ui.profileBox = el('div', 'profile');
  servers.append(ui.profileList, acts, ui.profileBox);
  form.appendChild(servers);

  // The error line stays in view with the buttons, however far the groups are scrolled.
  const foot = el('div', 'dlgfoot');
  ui.error = el('p', 'error');
  ui.error.setAttribute('role', 'alert');
  const row = el('div', 'row');
  row.append(button(tx('Abbrechen'), '', () => $('settings').close()), el('button', 'primary', tx('Speichern')));
  row.lastChild.type = 'submit';
  foot.append(ui.error, row);
  form.appendChild(foot);
  form.addEventListener('submit', e => {
    e.preventDefault();
    saveSettings();
  });
  showProfile();
}

function drawProfileList() {
  const ui = edit.ui;
  ui.profileList.replaceChildren();
  edit.cfg.profiles.forEach((p, i) => {
    const b = button(profileLabel(p), 'profbtn', () => {
      readProfile();
      edit.index = i;
      edit.tested = [];
      showProfile();
      ui.profileList.children[i].focus();
    });
    b.setAttribute('aria-pressed', String(i === edit.index));
    if (p.name === edit.cfg.active) b.classList.add('active');
    ui.profileList.appendChild(b);
  });
}

function showProfile() {
  const ui = edit.ui;
  const cfg = edit.cfg;
  const p = cfg.profiles[edit.index];
  drawProfileList();
  ui.del.disabled = cfg.profiles.length <= 1 || !!(p && p.account && p.api_key);
  const box = ui.profileBox;
  box.replaceChildren();
  ui.fields = null;
  if (!p) return;
  const f = {};
  f.name = textInput(p.name, 100);
  box.appendChild(field(tx('Name'), f.name));
  if (p.account) {
    box.appendChild(el('p', 'muted', tx('Modell, Schlüssel und Server kommen von deinem varnix-Konto.')));
  } else {
    const horde = isHorde(p);
    if (!horde) {
      f.model = textInput(p.model);
      f.model.setAttribute('list', 'setModels');
      const list = el('datalist');
      list.id = 'setModels';
      for (const id of edit.tested) {
        const option = el('option');
        option.value = id;
        list.appendChild(option);
      }
      box.append(field(tx('Modell'), f.model), list);
    }
    f.url = textInput(p.base_url);
    const urlField = field(tx('Server-Adresse'), f.url);
    urlField.appendChild(findServersButton(f));
    box.appendChild(urlField);
    f.key = textInput(p.api_key);
    f.key.type = 'password';
    f.key.placeholder = tx('leer, wenn keiner nötig ist');
    box.appendChild(field(tx('API-Schlüssel'), f.key));
    const numbers = el('div', 'row');
    f.context = el('input');
    f.context.type = 'number';
    f.context.min = '4096';
    f.context.step = '1024';
    f.context.value = p.context_tokens ? String(p.context_tokens) : '';
    f.answer = el('input');
    f.answer.type = 'number';
    f.answer.min = '256';
    f.answer.step = '256';
    f.answer.value = p.max_tokens ? String(p.max_tokens) : '';
    numbers.append(field(tx('Kontext (Tokens)'), f.context), field(tx('Antwort höchstens (Tokens)'), f.answer));
    box.appendChild(numbers);
    if (horde) box.append(hordeWarning(), hordePicker(p, f));
  }
  const test = el('div', 'row');
  f.result = el('span', 'testresult');
  f.result.setAttribute('role', 'status');
  test.append(button(tx('Verbindung testen'), '', testProfile), f.result);
  box.appendChild(test);
  const active = checkRow(tx('Für neue Sitzungen verwenden'), p.name === cfg.active);
  active.box.disabled = p.name === cfg.active;
  f.active = active.box;
  box.appendChild(active.label);
  ui.fields = f;
}

// A server found on this PC fills the address (and the model and context when
// still empty). The action shows only when the search found something.
function findServersButton(f) {
  const wrap = el('span', 'findservers');
  const state = edit;
  state.found.then(servers => {
    if (!servers.length || !wrap.isConnected) return;
    const found = el('span', 'found');
    const take = s => {
      f.url.value = s.address;
      if (f.model && !f.model.value.trim() && s.models.length) f.model.value = s.models[0];
      if (s.context && f.context) f.context.value = String(s.context);
      found.replaceChildren();
    };
    const b = button(tx('Suchen'), 'mini', () => {
      found.replaceChildren();
      if (servers.length === 1) take(servers[0]);
      else for (const s of servers) found.appendChild(button(serverLabel(s), 'mini', () => take(s)));
    });
    wrap.append(b, found);
  });
  return wrap;
}

// Model servers running on this PC; none when the search is missing or fails.
async function localServers() {
  try {
    const answer = await api().LocalServers();
    const list = answer && Array.isArray(answer.servers) ? answer.servers : [];
    return list.filter(s => s && typeof s.address === 'string' && s.address)
      .map(s => ({ address: s.address, kind: str(s.kind), models: Array.isArray(s.models) ? s.models.map(String) : [], context: Number(s.context) || 0 }));
  } catch {
    return [];
  }
}

function serverLabel(s) {
  let where = s.address;
  try {
    where = new URL(s.address).host;
  } catch {
    where = s.address;
  }
  return (s.kind ? s.kind + ' ' : '') + where;
}

function readProfile() {
  const f = edit.ui && edit.ui.fields;
  const p = edit.cfg.profiles[edit.index];
  if (!f || !p) return;
  const former = p.name;
  p.name = f.name.value.trim();
  if (!p.account) {
    p.base_url = f.url.value.trim();
    p.api_key = f.key.value.trim();
    if (f.model) p.model = f.model.value.trim();
    p.context_tokens = Math.round(Number(f.context.value)) || DEFAULT_CONTEXT;
    p.max_tokens = Math.round(Number(f.answer.value)) || DEFAULT_ANSWER;
    // An unset answer limit must still fit a small context, or the profile could not be saved.
    if (!Math.round(Number(f.answer.value)) && p.max_tokens >= p.context_tokens) p.max_tokens = Math.floor(p.context_tokens / 4);
  }
  if (f.active.checked || edit.cfg.active === former) edit.cfg.active = p.name;
}

function freeProfileName(profiles) {
  for (let n = profiles.length + 1; ; n++) {
    const name = tx('Profil {0}', n);
    if (!profiles.some(p => p.name === name)) return name;
  }
}

function addOwnProfile() {
  readProfile();
  const profiles = edit.cfg.profiles;
  profiles.push({ name: freeProfileName(profiles), account: false, base_url: '', api_key: '', model: '',
    max_tokens: DEFAULT_ANSWER, context_tokens: DEFAULT_CONTEXT });
  edit.index = profiles.length - 1;
  edit.tested = [];
  showProfile();
  edit.ui.fields.name.focus();
  edit.ui.fields.name.select();
}

async function addHordeProfile() {
  readProfile();
  const profiles = edit.cfg.profiles;
  const known = profiles.findIndex(isHorde);
  if (known >= 0) {
    edit.index = known;
  } else {
    let p;
    try {
      p = await api().HordeProfile();
    } catch (err) {
      edit.ui.error.textContent = errText(err);
      return;
    }
    while (profiles.some(o => o.name === p.name)) p.name += ' 2';
    p.fresh = true;
    profiles.push(p);
    edit.index = profiles.length - 1;
  }
  edit.tested = [];
  showProfile();
  edit.ui.fields.name.focus();
}

function deleteProfile() {
  readProfile();
  const profiles = edit.cfg.profiles;
  const p = profiles[edit.index];
  if (profiles.length <= 1 || (p.account && p.api_key)) return;
  profiles.splice(edit.index, 1);
  if (p.name === edit.cfg.active) edit.cfg.active = profiles[0].name;
  edit.index = 0;
  edit.tested = [];
  showProfile();
}

function countModels(n) {
  return n === 1 ? tx('1 Modell') : tx('{0} Modelle', n);
}

async function testProfile() {
  readProfile();
  const state = edit;
  const p = state.cfg.profiles[state.index];
  const result = state.ui.fields.result;
  result.className = 'testresult';
  result.textContent = tx('Teste …');
  try {
    const ids = await api().TestProfile(profileForBackend(p));
    const list = Array.isArray(ids) ? ids.map(String) : [];
    if (edit !== state || state.cfg.profiles[state.index] !== p) return;
    state.tested = list;
    showProfile();
    const shown = state.ui.fields.result;
    shown.classList.add('ok');
    shown.textContent = list.length ? tx('Verbunden, {0} gefunden', countModels(list.length)) : tx('Verbunden');
  } catch (err) {
    if (edit !== state || state.cfg.profiles[state.index] !== p) return;
    result.classList.add('bad');
    result.textContent = errText(err);
  }
}

function profileForBackend(p) {
  const copy = Object.assign({}, p);
  delete copy.fresh;
  return copy;
}

async function saveSettings() {
  readProfile();
  const ui = edit.ui;
  const cfg = edit.cfg;
  const beforeLang = LANG;
  cfg.lang = ui.lang.value;
  cfg.mode = ui.mode.value;
  cfg.theme = ui.theme.value;
  cfg.notify = ui.notify.checked;
  cfg.auto = ui.auto.checked;
  cfg.search = ui.search.value;
  cfg.search_url = ui.searchUrl.value.trim();
  cfg.search_key = ui.searchKey.value.trim();
  const out = Object.assign({}, cfg, { profiles: cfg.profiles.map(profileForBackend) });
  ui.error.textContent = '';
  try {
    await api().SaveSettings(out);
  } catch (err) {
    ui.error.textContent = errText(err);
    return;
  }
  $('settings').close();
  edit = null;
  if (cfg.lang !== beforeLang && setLang(cfg.lang)) {
    location.reload();
    return;
  }
  await settingsChanged();
}

// Every view takes the new settings; the current one redraws what they touch.
async function settingsChanged() {
  let s;
  try {
    s = await api().GetState();
  } catch (err) {
    note(cur, errText(err), true);
    return;
  }
  const all = new Set(views.values());
  if (cur) all.add(cur);
  for (const v of all) {
    v.state.profiles = s.profiles;
    v.state.needSetup = s.needSetup;
  }
  if (cur && (cur.sid === (s.sessionId || '') || !s.sessionId)) {
    Object.assign(cur.state, { theme: s.theme, profile: s.profile, model: s.model, think: s.think });
    if (s.total) cur.total = s.total;
    if (!cur.sid) {
      cur.state.mode = s.mode;
      if (!cur.state.items || !cur.state.items.length) fill(cur);
    }
  }
  document.documentElement.dataset.theme = s.theme || 'system';
  drawHead();
  drawContext();
  ping();
  gate();
}

// ---- AI Horde ----

function hordeWarning() {
  const box = el('div', 'warnbox');
  box.appendChild(el('p', '', tx('AI Horde ist ein freies Netz von Freiwilligen und gehört nicht zu varnix. Die Modelle laufen auf den Rechnern fremder Leute, die deine Nachrichten und deinen Code lesen können. Nimm es nicht für Passwörter, Kundendaten oder Vertrauliches.')));
  box.appendChild(el('p', 'muted small', tx('Ohne Schlüssel geht es mit kurzen Aufträgen und etwas Wartezeit. Mit einem kostenlosen Schlüssel sammelst du „Kudos“ und bist früher dran.')));
  const row = el('div', 'row');
  for (const [page, label] of [['', 'Website'], ['privacy', 'Datenschutz'], ['terms', 'Nutzungsbedingungen'], ['register', 'Schlüssel holen']]) {
    row.appendChild(button(tx(label), 'mini', () => Promise.resolve(api().HordeSite(page)).catch(() => {})));
  }
  box.appendChild(row);
  return box;
}

function lastPart(id) {
  const parts = String(id).split('/');
  return parts[parts.length - 1];
}

function hordePicker(p, f) {
  const box = el('div', 'hordepicker');
  const head = el('div', 'row');
  head.appendChild(el('span', 'fieldname', tx('Modell')));
  const reload = button(tx('Neu laden'), 'mini', () => loadHorde(p, f, list, reload));
  head.appendChild(reload);
  const list = el('div', 'hordelist');
  list.setAttribute('role', 'radiogroup');
  list.setAttribute('aria-label', tx('Modell'));
  box.append(head, list);
  setTimeout(() => loadHorde(p, f, list, reload), 0);
  return box;
}

async function loadHorde(p, f, list, reload) {
  list.replaceChildren(el('p', 'muted', tx('Lade Modelle …')));
  reload.disabled = true;
  let models;
  try {
    models = await api().HordeModels(profileForBackend(Object.assign({}, p, { api_key: f.key.value.trim() })));
  } catch (err) {
    reload.disabled = false;
    if (list.isConnected) list.replaceChildren(el('p', 'error', errText(err)));
    return;
  }
  reload.disabled = false;
  if (!list.isConnected) return;
  models = Array.isArray(models) ? models : [];
  list.replaceChildren();
  if (!models.length) {
    list.appendChild(el('p', 'muted', tx('Gerade bietet niemand ein passendes Modell an. Versuch es später noch einmal.')));
    return;
  }
  if (p.fresh && !models.some(m => m.id === p.model)) p.model = models[0].id;
  delete p.fresh;
  const items = models.slice();
  if (p.model && !models.some(m => m.id === p.model)) {
    items.unshift({ id: p.model, name: lastPart(p.model), text: tx('Gerade nicht online') });
  }
  const name = 'horde' + Date.now();
  let chosen = null;
  for (const m of items) {
    const label = el('label', 'qopt');
    label.title = m.id;
    const radio = el('input');
    radio.type = 'radio';
    radio.name = name;
    radio.value = m.id;
    radio.checked = m.id === p.model;
    radio.addEventListener('change', () => { if (radio.checked) p.model = m.id; });
    const words = el('span', 'qtext');
    words.appendChild(el('span', '', m.name || m.id));
    if (m.text) words.appendChild(el('small', '', m.text));
    label.append(radio, words);
    list.appendChild(label);
    if (radio.checked) chosen = label;
  }
  if (chosen && chosen.scrollIntoView) chosen.scrollIntoView({ block: 'nearest' });
}

// ---- sign-in screen ----

function welcomeShows() {
  return !$('welcome').hidden;
}

function setInert(on) {
  $('app').inert = on;
}

// The sign-in screen stands in front of everything while no model is set up.
function gate(text) {
  if (welcomeShows()) return;
  const need = !!(cur && cur.state.needSetup);
  const screen = $('login');
  const was = !screen.hidden;
  if (!need) {
    screen.hidden = true;
    setInert(false);
    if (was && !$('composer').hidden) $('input').focus();
    return;
  }
  const profiles = cur && Array.isArray(cur.state.profiles) ? cur.state.profiles : [];
  $('loginOwn').textContent = profiles.length > 1 ? tx('Mit eigenem Server weiterarbeiten') : tx('Eigenen Server benutzen');
  if (!was || text) {
    $('loginText').textContent = text || tx('Die Anmeldung öffnet sich in deinem Browser. Danach geht es hier von selbst weiter.');
    $('loginError').textContent = '';
  }
  screen.hidden = false;
  setInert(true);
  if (!was) $('loginGo').focus();
}

// Makes the first server that is not the account active; without one a new profile is set up.
async function useOwnServer() {
  let cfg;
  try {
    cfg = await api().GetSettings();
  } catch (err) {
    $('loginError').textContent = errText(err);
    return;
  }
  const own = (cfg.profiles || []).find(p => !p.account);
  if (!own) {
    await openSettings();
    if (!edit) return;
    addOwnProfile();
    edit.ui.fields.active.checked = true;
    return;
  }
  cfg.active = own.name;
  try {
    await api().SaveSettings(cfg);
  } catch (err) {
    $('loginError').textContent = errText(err);
    return;
  }
  await settingsChanged();
}

// ---- connecting the account ----

let connecting = null;

function connectAccount(fresh) {
  const dlg = $('connect');
  const form = dlgFrame(dlg, fresh ? tx('Konto im Browser anlegen') : tx('Im Browser anmelden'));
  form.appendChild(el('p', '', fresh ? tx('Leg dort dein Konto an und klick auf „Verbinden“. Dieses Fenster schließt sich dann von selbst.')
    : tx('Melde dich dort an und klick auf „Verbinden“. Dieses Fenster schließt sich dann von selbst.')));
  const row = el('div', 'row');
  const cancel = button(tx('Abbrechen'), '', () => dlg.close());
  row.appendChild(cancel);
  form.appendChild(row);
  const attempt = { fresh };
  connecting = attempt;
  if (!dlg.open) {
    dlg.addEventListener('close', () => {
      connecting = null;
      Promise.resolve(api().CancelConnect()).catch(() => {});
    }, { once: true });
  }
  openModal(dlg, cancel);
  Promise.resolve(api().ConnectAccount(!!fresh)).catch(err => {
    if (connecting === attempt) connectFailed(errText(err));
  });
}

function connectFailed(message) {
  const dlg = $('connect');
  const fresh = connecting ? connecting.fresh : false;
  const form = dlgFrame(dlg, tx('Das hat nicht geklappt'));
  form.appendChild(el('p', 'error', message));
  const row = el('div', 'row');
  const close = button(tx('Schließen'), '', () => dlg.close());
  const again = button(tx('Noch einmal versuchen'), 'primary', () => connectAccount(fresh));
  row.append(close, again);
  form.appendChild(row);
  again.focus();
}

function onAccountEvent(p) {
  if (!connecting) return;
  const error = p && p.error ? String(p.error) : '';
  if (error) {
    connectFailed(core(error));
    return;
  }
  $('connect').close();
  settingsChanged();
}

// ---- account line and dialog ----

const accountLast = { in: false, name: '', title: '', credit: '', low: false };
let accountNo = 0;

function drawAccount() {
  if (!cur || typeof api().Account !== 'function') return Promise.resolve();
  const profile = cur.state.profile;
  const no = ++accountNo;
  return Promise.resolve(api().Account(profile)).then(info => {
    if (no !== accountNo || !cur || cur.state.profile !== profile) return;
    info = info || {};
    if (info.in && !info.name) {
      accountLast.in = true;
    } else {
      Object.assign(accountLast, { in: !!info.in, name: str(info.name), title: str(info.title), credit: str(info.credit), low: !!info.low });
    }
    drawAccountLine();
  }).catch(() => {});
}

function drawAccountLine() {
  const a = accountLast;
  const face = $('face');
  if (a.in && a.name) face.replaceChildren(document.createTextNode(a.name.charAt(0).toUpperCase()));
  else face.replaceChildren(icon('user'));
  $('meName').textContent = a.in ? a.name || tx('Mein Konto') : tx('Menü');
  $('meInfo').textContent = a.in ? [a.title, a.credit].filter(Boolean).join(', ') : tx('Eigener Server');
  $('btnMe').classList.toggle('low', a.in && a.low);
  const item = $('credit');
  item.hidden = !a.in;
  item.replaceChildren(icon('user'), el('span', '', [a.name || tx('Mein Konto'), a.credit].filter(Boolean).join(' · ')));
}

function openAccount() {
  const dlg = $('account');
  const a = accountLast;
  const form = dlgFrame(dlg, tx('Dein Konto'));
  const facts = a.name ? [tx('Angemeldet als {0}', a.name)] : [];
  if (a.title || a.credit) facts.push([a.title, a.credit].filter(Boolean).join(': '));
  form.appendChild(el('p', '', facts.length ? facts.join('. ') : tx('Du bist angemeldet.')));
  form.appendChild(el('p', 'muted small', tx('Beim Abmelden bleiben deine Projekte und Chats auf diesem PC. Nur dieser PC wird abgemeldet.')));
  const error = el('p', 'error');
  const row = el('div', 'row');
  const close = button(tx('Schließen'), '', () => dlg.close());
  const web = button(tx('Konto im Browser'), '', async () => {
    try {
      await api().OpenAccount();
      dlg.close();
    } catch (err) {
      error.textContent = errText(err);
    }
  });
  const out = button(tx('Abmelden'), 'danger', async () => {
    out.disabled = true;
    let warning = '';
    try {
      warning = str(await api().Logout());
    } catch (err) {
      error.textContent = errText(err);
      out.disabled = false;
      return;
    }
    dlg.close();
    signedOut(warning ? core(warning) : tx('Du bist abgemeldet.'), false);
  });
  row.append(close, web, out);
  form.append(error, row);
  openModal(dlg, close);
}

// The command "konto": the account when signed in, else the settings.
function openAccountOrSettings() {
  if (accountLast.in) openAccount();
  else openSettings();
}

async function signedOut(message, bad) {
  Object.assign(accountLast, { in: false, name: '', title: '', credit: '', low: false });
  drawAccountLine();
  await settingsChanged();
  if (cur && cur.state.needSetup) {
    gate(message + ' ' + tx('Die Anmeldung öffnet sich in deinem Browser. Danach geht es hier von selbst weiter.'));
  } else {
    note(cur, message, bad);
  }
}

// ---- new version ----

let offer = null;

// The version found; `manual` says how to get it where varnix cannot install
// it itself (a build from the sources, a folder only root may change): that
// one is no offer.
function checkUpdate(force) {
  return Promise.resolve().then(() => api().CheckUpdate(!!force)).then(info => {
    const found = info && info.version ? { version: String(info.version), mb: info.mb, manual: String(info.manual || '') } : null;
    offer = found && !found.manual ? found : null;
    const b = $('update');
    b.hidden = !offer;
    if (offer) b.textContent = tx('Version {0} ist da', offer.version);
    return found;
  });
}

let installing = false;

function openUpdate() {
  if (!offer) return;
  const dlg = $('updating');
  const form = dlgFrame(dlg, 'varnix ' + offer.version);
  form.appendChild(el('p', '', tx('varnix lädt {0} MB und startet dann neu. Chats und Einstellungen bleiben. Hintergrund-Befehle werden beendet.', offer.mb)));
  const bar = el('progress', 'progress');
  bar.max = 100;
  bar.value = 0;
  bar.hidden = true;
  const status = el('p', 'muted');
  status.setAttribute('role', 'status');
  const error = el('p', 'error');
  const row = el('div', 'row');
  const later = button(tx('Später'), '', () => dlg.close());
  const now = button(tx('Jetzt aktualisieren'), 'primary', async () => {
    installing = true;
    later.disabled = true;
    now.disabled = true;
    bar.hidden = false;
    status.textContent = tx('Wird geladen …');
    error.textContent = '';
    try {
      await api().InstallUpdate();
      status.textContent = tx('varnix startet neu …');
    } catch (err) {
      installing = false;
      later.disabled = false;
      now.disabled = false;
      bar.hidden = true;
      status.textContent = '';
      error.textContent = errText(err);
    }
  });
  row.append(later, now);
  form.append(bar, status, error, row);
  openModal(dlg, now);
}

function onUpdateProgress(p) {
  const bar = $('updating').querySelector('progress');
  if (bar) bar.value = Math.max(0, Math.min(100, Number(p && p.percent) || 0));
}

// ---- help ----

const HELP_KEYS = [
  ['Enter', 'Nachricht senden. Arbeitet die KI noch, kommt sie danach dran.'], ['Umschalt Enter', 'Neue Zeile'],
  ['Esc', 'Arbeit stoppen'], ['Strg N', 'Neue Sitzung'], ['Strg O', 'Ordner öffnen'], ['Strg P', 'Alle Projekte'],
  ['Strg B', 'Zwischen Chat und Schmiede wechseln'], ['Strg K', 'Sitzungen durchsuchen'], ['Strg L', 'Ins Eingabefeld'],
  ['Strg M', 'Modus wechseln'], ['Strg 1 bis 5', 'Dateien, Änderungen, Hintergrund, Vorschau, Versionen'],
  ['Strg ,', 'Einstellungen'], ['F1', 'Diese Hilfe'],
];
const HELP_COMMANDS = [
  ['neu', 'Neu anfangen: neue Sitzung oder neuer Chat'], ['chat', 'In den Chat wechseln'],
  ['schmiede', 'In die Schmiede wechseln'], ['projekte', 'Alle Projekte ansehen und wechseln'],
  ['projekt', 'Neues Projekt Schritt für Schritt anlegen'], ['modell', 'Modell und Denkstärke wählen'],
  ['plan', 'Nur planen, nichts ändern'], ['fragen', 'Vor jeder Änderung fragen'],
  ['auto', 'Dateien ohne Rückfrage ändern, Befehle fragen weiter'],
  ['zurück', 'Letzte Nachricht samt Dateiänderungen zurücksetzen'], ['änderungen', 'Alle geänderten Dateien zeigen'],
  ['versionen', 'Versionen speichern, zurückholen, GitHub'], ['dateien', 'Dateibaum zeigen'],
  ['vorschau', 'Webseite aus dem Projekt zeigen'], ['zusammenfassen', 'Gedächtnis der KI freimachen'],
  ['notizen', 'VARNIX.md mit Projektregeln anlegen lassen'], ['skills', 'Skills und Plugins ansehen oder bauen lassen'],
  ['gelernt', 'Was sich varnix zu diesem Ordner gemerkt hat'], ['name', 'Sitzung umbenennen'],
  ['speichern', 'Chat als Markdown-Datei speichern'], ['konto', 'Konto ansehen, anmelden oder abmelden'],
  ['einstellungen', 'Modelle, Design, Websuche'], ['hilfe', 'Tastenkürzel und Befehle'],
];

function helpTable(rows) {
  const table = el('table', 'helptable');
  for (const [key, text] of rows) {
    const tr = el('tr');
    const th = el('th');
    th.appendChild(el('kbd', '', key));
    tr.append(th, el('td', '', text));
    table.appendChild(tr);
  }
  return table;
}

function openHelp() {
  const dlg = $('help');
  const form = dlgFrame(dlg, tx('Hilfe'));
  form.classList.add('helpdlg');
  form.appendChild(el('h3', '', tx('Tastenkürzel')));
  form.appendChild(helpTable(HELP_KEYS.map(([k, t]) => [tx(k), tx(t)])));
  form.appendChild(el('h3', '', tx('Befehle im Eingabefeld')));
  const english = LANG === 'en' && typeof EN_COMMANDS !== 'undefined';
  form.appendChild(helpTable(HELP_COMMANDS.map(([name, t]) => ['/' + (english ? EN_COMMANDS[name] || name : name), tx(t)])));
  form.appendChild(el('h3', '', tx('Dateien erwähnen')));
  form.appendChild(el('p', '', tx('Tipp @ und einen Teil des Namens, oder zieh Dateien ins Fenster. Textdateien von außerhalb des Projekts werden angehängt. Bilder kannst du hineinziehen oder mit Strg V einfügen.')));
  const row = el('div', 'row versionline');
  row.appendChild(el('span', 'muted', 'varnix ' + ((cur && cur.state.version) || '')));
  const answer = el('span', 'small');
  answer.setAttribute('role', 'status');
  const look = button(tx('Nach neuer Version suchen'), 'mini', async () => {
    look.disabled = true;
    answer.className = 'small';
    answer.textContent = tx('Suche …');
    try {
      const found = await checkUpdate(true);
      if (found && found.manual) {
        answer.textContent = tx('Version {0} ist da.', found.version) + ' ' + core(found.manual);
        look.disabled = false;
        return;
      }
      if (found) {
        dlg.close();
        openUpdate();
        return;
      }
      answer.textContent = tx('Du hast die neueste Version');
    } catch (err) {
      answer.classList.add('error');
      answer.textContent = tx('{0} Noch einmal versuchen', errText(err));
    }
    look.disabled = false;
  });
  const close = button(tx('Schließen'), '', () => dlg.close());
  row.append(look, answer, el('span', 'grow'), close);
  form.appendChild(row);
  openModal(dlg, close);
}

// ---- what was learned about the folder ----

async function showLearned(v) {
  if (!v || !v.sid) {
    note(v, tx('Erst einen Projektordner öffnen.'), true);
    return;
  }
  let notes;
  try {
    notes = await api().Learned(v.sid);
  } catch (err) {
    note(v, errText(err), true);
    return;
  }
  notes = Array.isArray(notes) ? notes : [];
  if (!notes.length) {
    note(v, tx('Noch nichts gemerkt. varnix merkt sich Befehle und Dateien, sobald sie sich in zwei Aufträgen bewährt haben.'));
    return;
  }
  const yes = await ask(tx('Zu diesem Ordner gelernt'), notes.map(n => '• ' + core(String(n))).join('\n'), tx('Alles vergessen'));
  if (!yes) return;
  try {
    await api().Forget(v.sid);
    note(v, tx('Vergessen.'));
  } catch (err) {
    note(v, errText(err), true);
  }
}

// ---- wiring and start ----

function wireDialogs() {
  $('rename').querySelector('.dlgcancel').addEventListener('click', () => $('rename').close('cancel'));
  document.addEventListener('keydown', trapTab);
  $('updating').addEventListener('cancel', e => { if (installing) e.preventDefault(); });
  $('update').addEventListener('click', openUpdate);
  $('credit').addEventListener('click', () => { closeMenus(); openAccount(); });
  $('loginGo').addEventListener('click', () => connectAccount(false));
  $('loginNew').addEventListener('click', () => connectAccount(true));
  $('loginOwn').addEventListener('click', useOwnServer);
  for (const dlg of document.querySelectorAll('dialog')) {
    dlg.addEventListener('close', () => {
      if (dlg.id === 'settings') edit = null;
    });
  }
  const on = shell().EventsOn;
  if (!on) return;
  on('account', onAccountEvent);
  on('signedOut', () => {
    for (const id of ['account', 'connect']) if ($(id).open) $(id).close();
    signedOut(tx('Dieser PC wurde von deinem Konto getrennt. Melde dich neu an.'), true);
  });
  on('update', onUpdateProgress);
}

async function startPage() {
  wirePage();
  wireDialogs();
  bindEvents();
  if (shell().OnFileDrop) shell().OnFileDrop(() => {});
  // A page that lost its event stream may have missed events: it draws the
  // shown session afresh once the stream is back.
  let connections = 0;
  if (shell().EventsOn) {
    shell().EventsOn('shell:connected', () => {
      if (++connections > 1 && cur) api().GetState().then(state => show(state, true)).catch(() => {});
    });
  }
  let remembered = '';
  try {
    remembered = localStorage.getItem('area') || '';
  } catch {
    remembered = '';
  }
  let state;
  try {
    state = await api().GetState();
  } catch (err) {
    $('status').classList.add('bad');
    $('status').querySelector('span').textContent = errText(err);
    return;
  }
  if (setLang(state.lang)) {
    location.reload();
    return;
  }
  if (!state.welcomed && typeof openWelcome === 'function') openWelcome();
  show(state, true);
  if (remembered === 'chat' && !state.sessionId) await call(api().NewChat(), true);
  ping();
  setInterval(ping, 20000);
  checkUpdate(false).catch(() => {});
  setInterval(() => checkUpdate(false).catch(() => {}), 6 * 3600 * 1000);
}

startPage();
