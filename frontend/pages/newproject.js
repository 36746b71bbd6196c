// The guided creation of a new project: five steps, then a list of jobs run
// one after the other (folder, versions, automatic saving, GitHub).

import { MODE_NAMES, MODES, tx } from './lang.js';
import { $, button, el } from './dom.js';
import { api, onCommand, shell } from './core.js';
import { str } from './text.js';
import { note } from './log.js';
import { failed } from './errors.js';
import { checkRow, dlgFrame, field, openModal, radioChoice, textInput } from './dialog.js';
import { show } from './show.js';
import { sendText } from './send.js';
import { GIT_DOWNLOAD, repoName } from './versions.js';

const KINDS = [
  { id: 'website', name: 'Website', text: 'Seiten zum Anschauen, etwa für Verein, Firma oder dich',
    example: 'Zum Beispiel: Eine Seite für unseren Verein mit Terminen und Fotos',
    parts: [['Passt sich ans Handy an', true], ['Helles und dunkles Design', false], ['Kontaktseite', true],
      ['Seiten für Impressum und Datenschutz', false], ['Bildergalerie', false], ['Deutsch und Englisch', false]] },
  { id: 'webapp', name: 'Web-App', text: 'Läuft im Browser und speichert Daten',
    example: 'Zum Beispiel: Eine Aufgabenliste mit Terminen und Suche',
    parts: [['Passt sich ans Handy an', true], ['Helles und dunkles Design', false], ['Datenbank', true],
      ['Anmeldung mit Benutzerkonten', false], ['Einstellungen, die gespeichert bleiben', false], ['Tests', false]] },
  { id: 'programm', name: 'Programm oder Skript', text: 'Werkzeuge für den PC, Automatisierung, Auswertungen',
    example: 'Zum Beispiel: Fotos nach Datum in Ordner sortieren',
    parts: [['Fenster zum Bedienen', false], ['Einstellungen, die gespeichert bleiben', false],
      ['Verständliche Fehlermeldungen', true], ['Protokoll-Datei', false], ['Tests', false]] },
  { id: 'spiel', name: 'Spiel', text: 'Läuft im Browser, ohne Installation',
    example: 'Zum Beispiel: Ein Weltraum-Spiel mit Levels und Bestenliste',
    parts: [['Passt sich ans Handy an', true], ['Ton', true], ['Bestenliste', true], ['Mehrere Level', false],
      ['Pause und Spielstand', false]] },
  { id: 'leer', name: 'Etwas anderes', text: 'Nur der Ordner, alles Weitere sagst du der KI',
    example: 'Beschreib kurz, was du vorhast', parts: [['Tests', false]] },
];
const WAYS = [
  { id: 'pc', name: 'Nur auf diesem PC', text: 'Stände speichern und zurückholen, nichts geht ins Internet' },
  { id: 'github', name: 'Auf dem PC und bei GitHub, privat', text: 'Nur du siehst es' },
  { id: 'public', name: 'Auf dem PC und bei GitHub, öffentlich', text: 'Jeder kann es sehen und herunterladen' },
  { id: 'none', name: 'Ohne Versionen', text: 'Lässt sich später jederzeit einschalten' },
];
const WIZARD_STEPS = ['Was wird es?', 'Wie heißt es und worum geht es?', 'Was soll drin sein?', 'Versionen und GitHub?', 'Passt alles so?'];
// The wizard's state while it is open: the answers, then the jobs.
let np = null;

function kindOf(id) {
  return KINDS.find(k => k.id === id) || KINDS[0];
}

export async function openNewProject() {
  let start;
  try {
    start = await api().ProjectStart();
  } catch (err) {
    failed(err);
    return;
  }
  start = start || {};
  const chosen = {};
  for (const k of KINDS) chosen[k.id] = new Set(k.parts.filter(p => p[1]).map(p => p[0]));
  np = {
    step: 0, kind: 'website', name: '', about: '', tech: '', chosen, readme: true,
    way: start.git ? 'pc' : 'none', auto: true, now: true, mode: MODES.includes(start.mode) ? start.mode : 'fragen',
    parent: str(start.parent), git: !!start.git, login: str(start.login), jobs: null, state: null, error: '', running: false,
    drawnStep: -1,
  };
  drawWizard();
  openModal($('newproj'), null);
  focusWizard();
}

function kindStep(body) {
  const group = el('div', 'choices');
  group.setAttribute('role', 'radiogroup');
  for (const k of KINDS) {
    group.appendChild(radioChoice('npKind', k.id, k.id === np.kind, tx(k.name), tx(k.text), false, () => { np.kind = k.id; }));
  }
  body.appendChild(group);
}

function nameStep(body, kind) {
  const name = textInput(np.name, 80);
  name.classList.add('npname');
  name.addEventListener('input', () => {
    np.name = name.value;
    name.removeAttribute('aria-invalid');
  });
  body.appendChild(field(tx('Name'), name));
  const where = el('div', 'field');
  where.appendChild(el('span', 'fieldname', tx('Dort entsteht ein neuer Ordner mit diesem Namen')));
  const row = el('div', 'row');
  row.append(el('code', 'npparent', np.parent), button(tx('Ändern'), 'mini', pickParent));
  where.appendChild(row);
  body.appendChild(where);
  const about = el('textarea');
  about.rows = 4;
  about.value = np.about;
  about.placeholder = tx(kind.example);
  about.addEventListener('input', () => { np.about = about.value; });
  body.appendChild(field(tx('Beschreibung (darf leer bleiben, dann fragt die KI nach)'), about));
}

function partsStep(body, kind) {
  const set = np.chosen[kind.id];
  for (const [part] of kind.parts) {
    const c = checkRow(tx(part), set.has(part));
    c.box.addEventListener('change', () => { if (c.box.checked) set.add(part); else set.delete(part); });
    body.appendChild(c.label);
  }
  const readme = checkRow(tx('README mit Anleitung'), np.readme);
  readme.box.addEventListener('change', () => { np.readme = readme.box.checked; });
  body.appendChild(readme.label);
  const tech = textInput(np.tech, 120);
  tech.placeholder = tx('Leer lassen, dann wählt die KI etwas Passendes');
  tech.addEventListener('input', () => { np.tech = tech.value; });
  body.appendChild(field(tx('Sprache oder Technik, falls du eine möchtest'), tech));
  body.appendChild(el('p', 'muted small', tx('Die Wünsche stehen danach in der Datei VARNIX.md. Die KI hält sich in jeder Sitzung daran, ändern kannst du sie jederzeit.')));
}

function versionsStep(body) {
  if (!np.git) {
    const box = el('div', 'warnbox');
    box.appendChild(el('p', '', tx('Für Versionen braucht varnix das kostenlose Programm Git. Es fehlt auf diesem PC.')));
    const row = el('div', 'row');
    row.append(button(tx('So installierst du Git'), 'mini', () => shell().BrowserOpenURL(GIT_DOWNLOAD)), button(tx('Noch einmal prüfen'), 'mini', checkGitAgain));
    box.appendChild(row);
    body.appendChild(box);
  }
  const group = el('div', 'choices');
  group.setAttribute('role', 'radiogroup');
  for (const w of WAYS) {
    group.appendChild(radioChoice('npWay', w.id, w.id === np.way, tx(w.name), tx(w.text), !np.git && w.id !== 'none', () => {
      np.way = w.id;
      drawWizard();
      focusWizard();
    }));
  }
  body.appendChild(group);
  if (np.way !== 'none') {
    const auto = checkRow(tx('Nach jedem Auftrag der KI von selbst speichern'), np.auto);
    auto.box.addEventListener('change', () => { np.auto = auto.box.checked; });
    body.appendChild(auto.label);
  }
  if (np.way === 'github' || np.way === 'public') {
    body.appendChild(el('p', 'muted small', np.login ? tx('Benutzt wird dein GitHub-Konto {0}.', np.login)
      : tx('Beim Anlegen öffnet sich dein Browser, dort meldest du dich bei GitHub an. varnix sieht dein Passwort nie.')));
  }
}

function summaryStep(body, kind) {
  const table = el('table', 'summary');
  const parts = kind.parts.map(p => p[0]).filter(p => np.chosen[kind.id].has(p)).map(p => tx(p));
  if (np.readme) parts.push(tx('README'));
  const way = WAYS.find(w => w.id === np.way);
  const rows = [
    [tx('Projekt'), np.name.trim() + ' (' + tx(kind.name) + ')'],
    [tx('Ort'), np.parent],
    [tx('Drin sein soll'), parts.length ? parts.join(', ') : tx('Nichts Bestimmtes')],
    [tx('Versionen'), tx(way.name) + (np.way !== 'none' && np.auto ? ', ' + tx('speichert von selbst') : '')],
  ];
  for (const [k, val] of rows) {
    const tr = el('tr');
    tr.append(el('th', '', k), el('td', '', val));
    table.appendChild(tr);
  }
  body.appendChild(table);
  const modes = el('fieldset', 'group');
  modes.appendChild(el('legend', '', tx('Was die KI ohne Rückfrage darf')));
  for (const m of MODES) {
    modes.appendChild(radioChoice('npMode', m, m === np.mode, tx(MODE_NAMES[m]), '', false, () => { np.mode = m; }));
  }
  body.appendChild(modes);
  const now = checkRow(tx('Die KI soll gleich anfangen zu bauen'), np.now);
  now.box.addEventListener('change', () => { np.now = now.box.checked; });
  body.appendChild(now.label);
}

// What each step of the wizard shows.
const STEP_BODIES = [kindStep, nameStep, partsStep, versionsStep, summaryStep];

function wizardStep(body) {
  STEP_BODIES[np.step](body, kindOf(np.kind));
}

function drawWizard() {
  const dlg = $('newproj');
  const running = !!np.jobs;
  const failed = running && np.jobs.some(j => j.state === 'fail');
  const title = !running ? tx('Neues Projekt') : failed ? tx('Fast fertig') : tx('Projekt wird angelegt');
  const form = dlgFrame(dlg, title);
  form.classList.add('npdlg');
  if (!running) {
    const dots = el('div', 'dots');
    dots.setAttribute('role', 'img');
    dots.setAttribute('aria-label', tx('Schritt {0} von {1}', np.step + 1, WIZARD_STEPS.length));
    WIZARD_STEPS.forEach((s, i) => dots.appendChild(el('i', i === np.step ? 'on' : '')));
    form.append(dots, el('h3', '', tx(WIZARD_STEPS[np.step])));
    const body = el('div', 'npbody');
    wizardStep(body);
    form.appendChild(body);
  } else {
    const list = el('ul', 'jobs');
    for (const job of np.jobs) {
      const li = el('li', 'job ' + job.state);
      const mark = job.state === 'done' ? '✓' : job.state === 'fail' ? '✕' : job.state === 'run' ? '…' : '';
      li.append(el('span', 'jobmark', mark), el('span', '', tx(job.label)));
      list.appendChild(li);
    }
    form.appendChild(list);
  }
  const error = el('p', 'error', np.error);
  error.setAttribute('role', 'alert');
  form.appendChild(error);
  const row = el('div', 'row');
  const cancel = button(tx('Abbrechen'), 'npcancel', () => {
    if (running) api().GitHubCancel().catch(err => failed(err, null));
    else dlg.close();
  });
  const back = button(failed ? tx('Ohne das weitermachen') : tx('Zurück'), 'npback', () => {
    if (failed) finishProject(true);
    else wizardGo(-1);
  });
  const next = button(failed ? tx('Noch einmal versuchen') : np.step === WIZARD_STEPS.length - 1 ? tx('Projekt anlegen') : tx('Weiter'), 'primary npnext', () => {
    if (failed) runJobs();
    else wizardGo(1);
  });
  if (running) {
    const current = np.jobs.find(j => j.state === 'run');
    cancel.hidden = !(current && current.id === 'login');
    back.hidden = !failed;
    next.hidden = !failed;
  } else {
    back.hidden = np.step === 0;
  }
  row.append(cancel, el('span', 'grow'), back, next);
  form.appendChild(row);
  form.addEventListener('submit', e => e.preventDefault());
}

function focusWizard() {
  const dlg = $('newproj');
  if (np.jobs) {
    const target = [...dlg.querySelectorAll('.row button')].find(b => !b.hidden);
    if (target) target.focus();
    return;
  }
  const last = np.step === WIZARD_STEPS.length - 1;
  const radio = dlg.querySelector('.npbody input[type="radio"]:checked');
  const first = dlg.querySelector('.npbody input, .npbody textarea');
  const target = last ? dlg.querySelector('.npnext') : radio || first || dlg.querySelector('.npnext');
  if (target) target.focus();
}

function wizardGo(delta) {
  np.error = '';
  if (delta > 0 && np.step === 1 && !np.name.trim()) {
    np.error = tx('Gib dem Projekt einen Namen.');
    drawWizard();
    const name = $('newproj').querySelector('.npname');
    name.setAttribute('aria-invalid', 'true');
    name.focus();
    return;
  }
  if (delta > 0 && np.step === WIZARD_STEPS.length - 1) {
    startJobs();
    return;
  }
  np.step = Math.max(0, Math.min(WIZARD_STEPS.length - 1, np.step + delta));
  drawWizard();
  focusWizard();
}

async function pickParent() {
  try {
    const folder = await api().PickParent(np.parent);
    if (folder) np.parent = String(folder);
    np.error = '';
  } catch (err) {
    np.error = failed(err, null);
  }
  drawWizard();
  const change = $('newproj').querySelector('.npbody .mini');
  if (change) change.focus();
}

async function checkGitAgain() {
  try {
    const start = await api().ProjectStart();
    if (start && start.git && !np.git) {
      np.git = true;
      np.way = 'pc';
    }
    np.error = '';
  } catch (err) {
    np.error = failed(err, null);
  }
  drawWizard();
  focusWizard();
}

function startJobs() {
  const github = np.way === 'github' || np.way === 'public';
  const jobs = [{ id: 'folder', label: 'Ordner anlegen' }];
  if (np.way !== 'none') jobs.push({ id: 'setup', label: 'Versionen einschalten' });
  if (np.way !== 'none' && np.auto) jobs.push({ id: 'auto', label: 'Automatisches Speichern einschalten' });
  if (github) {
    jobs.push({ id: 'login', label: np.login ? 'GitHub-Konto prüfen' : 'Bei GitHub anmelden, schau in deinen Browser' },
      { id: 'create', label: 'Repository bei GitHub anlegen' }, { id: 'push', label: 'Zu GitHub hochladen' });
  }
  for (const job of jobs) job.state = 'wait';
  np.jobs = jobs;
  runJobs();
}

async function runJob(job) {
  const sid = np.state ? np.state.sessionId : '';
  if (job.id === 'folder') {
    const kind = kindOf(np.kind);
    np.state = await api().CreateProject({
      name: np.name.trim(), parent: np.parent, kind: kind.id === 'leer' ? '' : tx(kind.name), about: np.about.trim(),
      tech: np.tech.trim(), parts: kind.parts.map(p => p[0]).filter(p => np.chosen[kind.id].has(p)).map(p => tx(p)),
      readme: np.readme, mode: np.mode,
    });
  } else if (job.id === 'setup') {
    await api().GitSetup(sid);
  } else if (job.id === 'auto') {
    await api().GitAuto(sid, true);
  } else if (job.id === 'login') {
    np.login = str(await api().GitHubLogin());
  } else if (job.id === 'create') {
    await api().GitHubCreate(sid, repoName(np.state.folder), np.way === 'public');
  } else if (job.id === 'push') {
    const result = await api().GitPush(sid, false);
    if (result && Array.isArray(result.secrets) && result.secrets.length) {
      throw tx('Im Projekt liegt schon ein Passwort oder Schlüssel. Hochgeladen wurde nichts.');
    }
  }
}

async function runJobs() {
  if (np.running) return;
  np.running = true;
  np.error = '';
  const wizardNow = np;
  for (const job of np.jobs) {
    if (job.state === 'done') continue;
    job.state = 'run';
    drawWizard();
    focusWizard();
    try {
      await runJob(job);
      job.state = 'done';
    } catch (err) {
      if (np !== wizardNow) return;
      np.running = false;
      if (job.id === 'folder') {
        np.jobs = null;
        np.step = 1;
        np.error = failed(err, null);
        drawWizard();
        focusWizard();
        return;
      }
      job.state = 'fail';
      np.error = failed(err, null);
      drawWizard();
      focusWizard();
      return;
    }
  }
  np.running = false;
  finishProject(false);
}

function finishProject(skipped) {
  const made = np;
  const dlg = $('newproj');
  np.jobs = null;
  dlg.close();
  const v = show(made.state, true);
  if (!v) return;
  if (skipped) note(v, tx('Das Projekt ist angelegt. Versionen und GitHub kannst du im Reiter „Versionen“ fertig einrichten.'));
  const about = made.about.trim();
  const first = about ? about + '\n\n' + tx('Halte dich dabei an die Wünsche in VARNIX.md.')
    : tx('Bau das Projekt nach den Wünschen in VARNIX.md. Was du noch wissen musst, frag mich zuerst.');
  if (made.now && !v.state.needSetup) {
    sendText(v, first);
  } else {
    $('input').value = first;
    $('input').focus();
  }
}

onCommand('projekt', () => openNewProject());
$('newproj').addEventListener('cancel', e => { if (np && np.jobs) e.preventDefault(); });
