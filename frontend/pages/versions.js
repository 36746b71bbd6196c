// The versions tab: save states of the project with git, see and bring back
// older ones, connect to GitHub, upload and download. All work is done by the
// backend; this decides what to offer when and what the user is told.

import { core, tx } from './lang.js';
import { $, button, el, htmlBlock } from './dom.js';
import { patchBox } from './diff.js';
import { api, onCommand, onSession, shell } from './core.js';
import { age, folderName, localWhen, str } from './text.js';
import { isCurrent } from './view.js';
import { failed } from './errors.js';
import { ask, checkRow, textInput } from './dialog.js';
import { onPane, openTab } from './panel.js';
import { refreshChanges } from './changes.js';
import { reloadPreview } from './preview.js';

const VERSIONS_DELAY = 600;
export const GIT_DOWNLOAD = 'https://git-scm.com/download/linux';

function versionsPane() {
  return document.querySelector('[data-pane="git"]');
}

function versionsOpen() {
  const pane = versionsPane();
  return !!pane && !$('panel').hidden && !pane.hidden;
}

// The repository name GitHub accepts for a folder.
export function repoName(folder) {
  const name = folderName(folder)
    .replace(/[äÄ]/g, 'ae').replace(/[öÖ]/g, 'oe').replace(/[üÜ]/g, 'ue').replace(/ß/g, 'ss')
    .replace(/[^A-Za-z0-9_.-]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 100);
  return name || tx('projekt');
}

// Opening the tab draws the last state, then asks the backend.
function drawVersions(v) {
  if (!v || !v.sid) return;
  const g = v.git;
  renderVersions(v, true);
  if (g.busy) return;
  api().Git(v.sid).then(info => {
    if (g.busy) return;
    g.info = info;
    renderVersions(v, false);
  }).catch(err => {
    g.error = failed(err, null);
    renderVersions(v, true);
  });
}

export function versionsSoon(v) {
  if (!v || !v.sid) return;
  const g = v.git;
  clearTimeout(g.timer);
  g.timer = setTimeout(() => {
    if (isCurrent(v) && versionsOpen()) drawVersions(v);
  }, VERSIONS_DELAY);
}

// One operation at a time per view; its answer replaces the state.
export async function gitOp(v, busyText, work) {
  const g = v.git;
  if (g.busy) return false;
  g.busy = busyText;
  g.error = '';
  g.note = '';
  renderVersions(v, true);
  let ok = true;
  try {
    const info = await work();
    if (info && typeof info === 'object') {
      g.info = info;
      g.note = str(info.note);
    }
  } catch (err) {
    g.error = failed(err, null);
    ok = false;
  }
  g.busy = '';
  renderVersions(v, true);
  return ok;
}

function typingInTab(pane) {
  const active = document.activeElement;
  return !!active && pane.contains(active) && active.tagName === 'INPUT' && active.type === 'text';
}

export function renderVersions(v, force) {
  const pane = versionsPane();
  if (!pane || !isCurrent(v)) return;
  const g = v.git;
  if (!force && typingInTab(pane) && !g.busy && !g.error) return;
  const box = pane.querySelector('.versions');
  const scroll = box ? box.scrollTop : 0;
  const opened = new Set([...pane.querySelectorAll('details[open][data-hash]')].map(d => d.dataset.hash));
  const focusKey = document.activeElement && pane.contains(document.activeElement) ? document.activeElement.dataset.key : '';
  const root = el('div', 'versions');
  root.appendChild(versionsBar(v, g));
  if (g.error) {
    const alert = el('p', 'error alert', g.error);
    alert.setAttribute('role', 'alert');
    root.appendChild(alert);
  }
  if (g.note) root.appendChild(el('p', 'note', core(g.note)));
  const info = g.info;
  if (info) {
    if (!info.installed) root.appendChild(noGit(v));
    else if (!info.repo) root.appendChild(noRepo(v, info));
    else root.append(saveSection(v, g, info), githubSection(v, g, info), historySection(v, g, info, opened));
  }
  if (g.busy) {
    for (const node of root.querySelectorAll('button, input')) if (!node.dataset.keep) node.disabled = true;
  }
  pane.replaceChildren(root);
  root.scrollTop = scroll;
  if (focusKey) {
    const again = [...root.querySelectorAll('[data-key]')].find(node => node.dataset.key === focusKey);
    if (again && !again.disabled) again.focus();
  }
}

function keyed(node, key) {
  node.dataset.key = key;
  return node;
}

function versionsBar(v, g) {
  const bar = el('div', 'vbar');
  bar.appendChild(el('h3', '', tx('Versionen')));
  const branch = g.info ? str(g.info.branch) : '';
  if (branch && branch !== 'main') bar.appendChild(el('span', 'tag', branch));
  const state = el('span', 'muted small', g.busy || (g.info ? '' : tx('Lädt …')));
  state.setAttribute('role', 'status');
  bar.appendChild(state);
  return bar;
}

function noGit(v) {
  const part = el('section', 'vpart');
  part.appendChild(el('p', '', tx('Für Versionen braucht varnix das kostenlose Programm Git. Es fehlt auf diesem PC.')));
  part.appendChild(el('p', 'muted small', tx('Installier es über die Paketverwaltung deines Systems, unter Debian und Ubuntu mit „sudo apt install git“. Die Anleitung nennt die Befehle für andere Systeme.')));
  const row = el('div', 'row');
  row.append(keyed(button(tx('So installierst du Git'), 'primary', () => shell().BrowserOpenURL(GIT_DOWNLOAD)), 'download'),
    keyed(button(tx('Noch einmal prüfen'), '', () => gitOp(v, tx('Prüft …'), () => api().Git(v.sid))), 'check'));
  part.appendChild(row);
  return part;
}

function noRepo(v, info) {
  const part = el('section', 'vpart');
  if (info.blocked) {
    part.appendChild(el('p', '', core(str(info.blocked))));
    return part;
  }
  part.appendChild(el('p', '', tx('Speichere Stände deines Projekts und hol jeden davon später zurück. Auf Wunsch lädst du alles zu GitHub hoch.')));
  part.appendChild(el('p', 'muted small', tx('Alles bleibt auf deinem PC, bis du es selbst hochlädst. varnix legt dafür den Ordner .git und die Datei .gitignore an.')));
  part.appendChild(keyed(button(tx('Versionen einschalten'), 'primary', () => gitOp(v, tx('Richtet ein …'), () => api().GitSetup(v.sid))), 'setup'));
  return part;
}

function fileCount(n, one, more) {
  return n + ' ' + (n === 1 ? tx(one) : tx(more));
}

function saveSection(v, g, info) {
  const part = el('section', 'vpart');
  if (info.outer) {
    part.appendChild(el('p', 'muted small', tx('Dieser Ordner gehört zum größeren Projekt {0}. Gespeichert wird nur dieser Ordner, hochgeladen das ganze Projekt.', str(info.outer))));
  }
  const files = Array.isArray(info.files) ? info.files : [];
  const more = Number(info.more) || 0;
  if (files.length + more > 0) {
    const input = keyed(textInput(g.text, 200), 'text');
    input.placeholder = tx('Was ist neu? (darf leer bleiben)');
    input.setAttribute('aria-label', input.placeholder);
    input.addEventListener('input', () => { g.text = input.value; });
    const save = () => gitOp(v, tx('Speichert …'), async () => {
      const result = await api().GitSave(v.sid, g.text);
      g.text = '';
      return result;
    });
    input.addEventListener('keydown', e => {
      if (e.key === 'Enter') {
        e.preventDefault();
        save();
      }
    });
    const row = el('div', 'row saverow');
    row.append(input, keyed(button(tx('Version speichern'), 'primary', save), 'save'));
    part.appendChild(row);
    const list = el('details', 'vfiles');
    list.appendChild(el('summary', '', fileCount(files.length + more, 'Datei geändert', 'Dateien geändert')));
    const ul = el('ul');
    for (const f of files) {
      const li = el('li');
      li.appendChild(el('code', '', str(f.path)));
      const status = str(f.status);
      const tag = el('span', 'tag', core(status));
      if (status === 'neu') tag.classList.add('added');
      if (status === 'gelöscht' || status === 'konflikt') tag.classList.add('deleted');
      li.appendChild(tag);
      ul.appendChild(li);
    }
    if (more) ul.appendChild(el('li', 'muted', fileCount(more, 'weitere Datei', 'weitere Dateien')));
    list.appendChild(ul);
    part.appendChild(list);
  } else {
    part.appendChild(el('p', 'muted', tx('Alles gespeichert. Sobald sich etwas ändert, kannst du hier eine neue Version anlegen.')));
  }
  const auto = checkRow(tx('Nach jedem Auftrag der KI von selbst speichern'), info.auto);
  keyed(auto.box, 'auto');
  auto.box.addEventListener('change', () => {
    const on = auto.box.checked;
    gitOp(v, tx('Merkt sich das …'), () => api().GitAuto(v.sid, on));
  });
  part.appendChild(auto.label);
  return part;
}

async function upload(v, confirmed) {
  let secrets = [];
  await gitOp(v, tx('Lädt hoch …'), async () => {
    const result = await api().GitPush(v.sid, confirmed);
    secrets = result && Array.isArray(result.secrets) ? result.secrets : [];
    return result ? result.info : null;
  });
  if (!secrets.length || confirmed) return;
  const yes = await ask(tx('Passwörter mit hochladen?'),
    tx('Diese Dateien sehen nach Passwörtern oder Schlüsseln aus:\n\n{0}\n\nIst das Repository öffentlich, kann sie jeder lesen. Besser: abbrechen und die KI bitten, sie aus dem Projekt zu nehmen.', secrets.join('\n')),
    tx('Trotzdem hochladen'));
  if (yes) await upload(v, true);
}

async function createRepo(v, g) {
  const name = (g.repo === null ? repoName(v.state.folder) : g.repo).trim();
  if (g.pub && !(await ask(tx('Öffentlich anlegen?'), tx('Jeder im Internet kann dann alle Versionen dieses Projekts lesen.'), tx('Öffentlich anlegen')))) return;
  const ok = await gitOp(v, tx('Legt an …'), () => api().GitHubCreate(v.sid, name, g.pub));
  if (ok && g.info && g.info.remote) await upload(v, false);
}

function githubSection(v, g, info) {
  const part = el('section', 'vpart');
  part.appendChild(el('h4', '', 'GitHub'));
  if (info.remote) {
    const ahead = Number(info.ahead) || 0;
    const line = el('p');
    line.appendChild(el('b', '', str(info.remote)));
    line.appendChild(document.createTextNode(' '));
    line.appendChild(el('span', 'muted', ahead ? fileCount(ahead, 'Version fehlt dort noch', 'Versionen fehlen dort noch') : tx('Alles hochgeladen')));
    part.appendChild(line);
    const row = el('div', 'row');
    row.appendChild(keyed(button(tx('Hochladen'), ahead ? 'primary' : '', () => upload(v, false)), 'push'));
    row.appendChild(keyed(button(tx('Herunterladen'), '', () => gitOp(v, tx('Lädt herunter …'), () => api().GitPull(v.sid))), 'pull'));
    if (info.web) row.appendChild(keyed(button(tx('Im Browser öffnen'), '', () => shell().BrowserOpenURL(info.web)), 'web'));
    row.appendChild(keyed(button(tx('Trennen'), 'mini link', async () => {
      const yes = await ask(tx('Verbindung trennen?'), tx('Deine Versionen bleiben hier und auf der Gegenseite erhalten. Es wird nur nichts mehr abgeglichen.'), tx('Trennen'));
      if (yes) gitOp(v, tx('Trennt …'), () => api().GitDisconnect(v.sid));
    }), 'disconnect'));
    part.appendChild(row);
  } else if (!info.login) {
    part.appendChild(el('p', '', tx('Sichere dein Projekt zusätzlich bei GitHub und teile es mit anderen.')));
    if (g.waiting) {
      part.appendChild(el('p', 'muted small', tx('Melde dich im Fenster oder Browser an, der gerade aufgeht.')));
      const cancel = keyed(button(tx('Abbrechen'), '', () => api().GitHubCancel().catch(err => failed(err, null))), 'cancel');
      cancel.dataset.keep = '1';
      part.appendChild(cancel);
    } else {
      part.appendChild(el('p', 'muted small', tx('Die Anmeldung läuft direkt bei GitHub. Git bewahrt deinen Zugang auf diesem Rechner auf, die KI und der varnix-Server bekommen ihn nie.')));
      part.appendChild(keyed(button(tx('Mit GitHub verbinden'), 'primary', () => gitOp(v, tx('Wartet auf die Anmeldung …'), async () => {
        g.waiting = true;
        renderVersions(v, true);
        try {
          await api().GitHubLogin();
        } finally {
          g.waiting = false;
        }
        return api().Git(v.sid);
      })), 'login'));
    }
  } else {
    part.appendChild(el('p', '', tx('Leg ein Repository an, dann lädt varnix alle Versionen hoch.')));
    const input = keyed(textInput(g.repo === null ? repoName(v.state.folder) : g.repo, 100), 'repo');
    input.setAttribute('aria-label', 'Repository');
    input.addEventListener('input', () => { g.repo = input.value; });
    const row = el('div', 'row');
    row.append(input, keyed(button(tx('Bei GitHub anlegen'), 'primary', () => createRepo(v, g)), 'create'));
    part.appendChild(row);
    const pub = checkRow(tx('Öffentlich, jeder darf es sehen'), g.pub);
    keyed(pub.box, 'public');
    pub.box.addEventListener('change', () => { g.pub = pub.box.checked; });
    part.appendChild(pub.label);
  }
  if (info.login) {
    const row = el('div', 'row small');
    row.appendChild(el('span', 'muted', tx('GitHub-Konto: {0}', str(info.login))));
    row.appendChild(keyed(button(tx('Abmelden'), 'mini link', async () => {
      const yes = await ask(tx('Von GitHub abmelden?'), tx('Der gespeicherte Zugang wird von diesem PC gelöscht. Auch andere Programme, die Git benutzen, müssen sich dann neu anmelden.'), tx('Abmelden'));
      if (yes) {
        gitOp(v, tx('Meldet ab …'), async () => {
          await api().GitHubLogout();
          return api().Git(v.sid);
        });
      }
    }), 'logout'));
    part.appendChild(row);
  }
  return part;
}

function historySection(v, g, info, opened) {
  const part = el('section', 'vpart');
  const versions = Array.isArray(info.versions) ? info.versions : [];
  if (!versions.length) {
    part.appendChild(el('p', 'muted', tx('Noch keine Version gespeichert.')));
    return part;
  }
  const changed = (Array.isArray(info.files) ? info.files.length : 0) + (Number(info.more) || 0) > 0;
  versions.forEach((ver, i) => {
    const row = el('details', 'vrow');
    row.dataset.hash = ver.hash;
    const head = el('summary');
    const subject = el('span', 'vsubject', str(ver.text));
    subject.title = str(ver.text);
    head.appendChild(subject);
    if (ver.local) {
      const tag = el('span', 'tag', tx('nur hier'));
      tag.title = tx('Noch nicht hochgeladen');
      head.appendChild(tag);
    }
    const when = el('span', 'muted small', age(ver.when));
    when.title = localWhen(ver.when) + ', ' + str(ver.who);
    head.appendChild(when);
    if (i > 0 || changed) {
      head.appendChild(keyed(button(tx('Zurückholen'), 'mini', e => {
        e.preventDefault();
        restoreVersion(v, ver);
      }), 'restore' + ver.hash));
    }
    row.appendChild(head);
    const body = el('div', 'vpatch');
    row.appendChild(body);
    row.addEventListener('toggle', () => { if (row.open) showPatch(v, g, ver.hash, body); });
    if (opened.has(ver.hash)) {
      row.open = true;
      showPatch(v, g, ver.hash, body);
    }
    part.appendChild(row);
  });
  return part;
}

function showPatch(v, g, hash, body) {
  if (body.childElementCount) return;
  if (!g.patches.has(hash)) {
    g.patches.set(hash, api().GitShow(v.sid, hash).then(text => ({ text: str(text) }), err => {
      g.patches.delete(hash);
      return { error: failed(err, null) };
    }));
  }
  g.patches.get(hash).then(got => {
    if (body.childElementCount) return;
    body.appendChild(got.error !== undefined ? el('p', 'error', got.error) : htmlBlock(patchBox(got.text)));
  });
}

async function restoreVersion(v, ver) {
  const yes = await ask(tx('Diese Version zurückholen?'),
    tx('„{0}“\n\nAlle Dateien im Projekt bekommen diesen Stand. Dein jetziger Stand wird vorher als eigene Version gespeichert, du kannst also wieder zurück.', str(ver.text)),
    tx('Zurückholen'));
  if (!yes) return;
  await gitOp(v, tx('Holt zurück …'), () => api().GitRestore(v.sid, ver.hash));
  refreshChanges(v);
  reloadPreview(v);
}

onPane('git', drawVersions);
onCommand('versionen', () => openTab('git'));
onSession('file', versionsSoon);
onSession('done', versionsSoon);
