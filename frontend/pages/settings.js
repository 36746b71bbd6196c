// The settings dialog: behaviour, look, web search, and the model servers
// with a connection test; and what the page does when settings changed.

import { MODE_NAMES, MODES, LANG, THEME_NAMES, setLang, tx } from './lang.js';
import { $, button, el } from './dom.js';
import { api, onCommand, onKey } from './core.js';
import { cur, views } from './view.js';
import { failed } from './errors.js';
import { checkRow, dlgFrame, field, openModal, selectOf, textInput } from './dialog.js';
import { closeMenus } from './menus.js';
import { hordePicker, hordeWarning, isHorde, learnHorde, profileForBackend } from './horde.js';
import { localServers, serverLabel } from './local_servers.js';
import { fill } from './history.js';
import { drawHead } from './head.js';
import { drawContext } from './plan.js';
import { ping } from './status.js';
import { connectAccount, gate } from './signin.js';
import { accountName, openAccount } from './account.js';
import { mcpGroup } from './mcp.js';

const SEARCH_CHOICES = [
  ['auto', 'Automatisch (empfohlen)'], ['duckduckgo', 'DuckDuckGo'], ['searxng', 'SearXNG (eigener Server)'],
  ['brave', 'Brave Search (mit Schlüssel)'], ['aus', 'Aus'],
];
const DEFAULT_CONTEXT = 32768;
const DEFAULT_ANSWER = 8192;

// The settings being edited while the dialog is open: a copy of them, the
// profile shown, the models its test found, the dialog's fields, and the
// search for servers on this PC.
let edit = null;

function translated(choices) {
  return choices.map(([key, text]) => [key, tx(text)]);
}

function profileLabel(p) {
  return p.name ? tx(p.name) : tx('Ohne Namen');
}

// `profileName` picks the profile shown; else the shown session's, else the active one.
export async function openSettings(profileName) {
  let cfg;
  try {
    cfg = await api().GetSettings();
  } catch (err) {
    failed(err);
    return;
  }
  await learnHorde();
  cfg = JSON.parse(JSON.stringify(cfg));
  if (!Array.isArray(cfg.profiles)) cfg.profiles = [];
  const wanted = profileName || (cur && cur.state.profile ? cur.state.profile : cfg.active);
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
  const known = accountName();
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
  ui.mode = selectOf(MODES.map(m => [m, tx(MODE_NAMES[m])]), MODES.includes(cfg.mode) ? cfg.mode : 'fragen');
  ui.theme = selectOf(translated(Object.entries(THEME_NAMES)), Object.hasOwn(THEME_NAMES, cfg.theme) ? cfg.theme : 'system');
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
  form.appendChild(mcpGroup());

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
      f.models = el('datalist');
      f.models.id = 'setModels';
      offerModels(f.models, edit.tested);
      box.append(field(tx('Modell'), f.model), f.models);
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

// The models a connection test found, as the model field's suggestions.
function offerModels(list, ids) {
  list.replaceChildren(...ids.map(id => {
    const option = el('option');
    option.value = id;
    return option;
  }));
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
      failed(err, edit.ui.error);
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
    // The form stays as it is: what was typed meanwhile, and the focus, are the user's.
    state.tested = list;
    const f = state.ui.fields;
    if (f.models) offerModels(f.models, list);
    f.result.classList.add('ok');
    f.result.textContent = list.length ? tx('Verbunden, {0} gefunden', countModels(list.length)) : tx('Verbunden');
  } catch (err) {
    if (edit !== state || state.cfg.profiles[state.index] !== p) return;
    state.ui.fields.result.classList.add('bad');
    failed(err, state.ui.fields.result);
  }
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
    failed(err, ui.error);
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
export async function settingsChanged() {
  let s;
  try {
    s = await api().GetState();
  } catch (err) {
    failed(err);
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

// Opens the settings on a profile that still lacks its server, at its address.
export async function openSettingsToFinish(profileName) {
  await openSettings(profileName);
  const f = edit && edit.ui.fields;
  if (f && f.url) f.url.focus();
}

// Opens the settings on a new own server that becomes the one in use.
export async function openSettingsForOwnServer() {
  await openSettings();
  if (!edit) return;
  addOwnProfile();
  edit.ui.fields.active.checked = true;
}

onCommand('einstellungen', () => openSettings());
onKey('Ctrl+,', () => { openSettings(); });
$('btnSettings').addEventListener('click', () => {
  closeMenus();
  openSettings();
});
$('settings').addEventListener('close', () => { edit = null; });
