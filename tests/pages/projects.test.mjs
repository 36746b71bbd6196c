// The projects dialog, the new-project wizard with its jobs, and the versions tab.
import test from 'node:test';
import assert from 'node:assert/strict';
import { baseState, withPage } from './page.mjs';

// Runs `fn` of one of the page's modules.
function run(page, file, fn, ...args) {
  return page.mod(file)[fn](...args);
}

function byText(root, selector, text) {
  return [...root.querySelectorAll(selector)].find(n => n.textContent.trim() === text);
}

function click(root, text) {
  const b = byText(root, 'button', text);
  assert.ok(b, `a button "${text}"`);
  b.click();
  return b;
}

function project(over) {
  return { folder: '/home/ute/a', name: 'A', pinned: false, archived: false, sessions: 0, updated: 0, busy: false,
    waiting: false, git: false, missing: false, ...over };
}

test('repository names of folders', async () => {
  await withPage({}, async page => {
    const { repoName } = page.mod('versions.js');
    const cases = [
      ['/home/ute/Übungs Projekt!', 'uebungs-Projekt'],
      ['/home/ute/Straße', 'Strasse'],
      ['/home/ute/!!!', 'projekt'],
      ['/home/ute/café.web_1', 'caf-.web_1'],
      ['C:\\Users\\ute\\Mein  Spiel', 'Mein-Spiel'],
      ['/x/' + 'a'.repeat(150), 'a'.repeat(100)],
    ];
    for (const [folder, expected] of cases) assert.equal(repoName(folder), expected, folder);
  });
});

test('projects dialog: search, archive view, missing folders, row tools', async () => {
  let list = [
    project({ folder: '/home/ute/shop', name: 'Shop', sessions: 1, git: true, updated: Date.now() }),
    project({ folder: '/home/ute/weg', name: 'Weg', missing: true, sessions: 3 }),
    project({ folder: '/home/ute/alt', name: 'Alt', archived: true }),
  ];
  const answers = {
    Projects: () => list, PinProject: () => null, ArchiveProject: () => null, ShowFolder: () => null,
    RenameProject: () => null, OpenProject: (folder, fresh) => baseState({ folder, sessionId: fresh ? 's9' : 's8' }),
  };
  await withPage({ answers }, async page => {
    await run(page, 'projects.js', 'openProjects');
    await page.tick(5);
    const dlg = page.$('projects');
    assert.equal(page.document.activeElement, dlg.querySelector('.projsearch'));
    const rows = () => [...dlg.querySelectorAll('.prow')];
    assert.equal(rows().length, 2);
    const [shop, weg] = rows();
    assert.match(shop.textContent, /1 Sitzung, mit Versionen, gerade eben/);
    assert.match(weg.textContent, /Ordner fehlt/);
    assert.ok(weg.querySelector('.popen').disabled);
    const labels = row => [...row.querySelectorAll('.ptools button')].map(b => b.getAttribute('aria-label'));
    assert.deepEqual(labels(weg), ['Oben anheften: Weg', 'Umbenennen: Weg', 'Ins Archiv. Dateien und Sitzungen bleiben erhalten.: Weg']);
    assert.equal(labels(shop).length, 5);
    const archive = dlg.querySelector('.projarchive');
    assert.equal(archive.textContent, 'Archiv (1)');
    archive.click();
    assert.deepEqual(rows().map(r => r.querySelector('.pname').textContent), ['Alt']);
    assert.deepEqual(labels(rows()[0]), ['Zurückholen: Alt']);
    rows()[0].querySelector('.ptools button').click();
    await page.tick(5);
    assert.deepEqual(page.called('ArchiveProject')[0], ['ArchiveProject', '/home/ute/alt', false]);
    list = list.map(p => ({ ...p, archived: false }));
    await run(page, 'projects.js', 'refreshProjects');
    await page.tick(300);
    assert.equal(archive.hidden, true, 'no archived project: no archive button');
    assert.equal(rows().length, 3, 'and the archive view is left');
    const search = dlg.querySelector('.projsearch');
    search.value = '  HOME/UTE/SH ';
    search.dispatchEvent(new page.window.Event('input'));
    assert.deepEqual(rows().map(r => r.querySelector('.pname').textContent), ['Shop']);
    search.value = 'nichts';
    search.dispatchEvent(new page.window.Event('input'));
    assert.equal(dlg.querySelector('.projlist').textContent, 'Nichts gefunden.');
    search.value = 'shop';
    search.dispatchEvent(new page.window.Event('input'));
    search.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter' }));
    await page.tick(5);
    assert.deepEqual(page.called('OpenProject')[0], ['OpenProject', '/home/ute/shop', false]);
    assert.equal(dlg.open, false);
  });
});

test('projects dialog: pin, rename (the header follows), failures in the error line', async () => {
  const list = [project({ folder: '/home/ute/projekt', name: 'projekt', pinned: true })];
  let refuse = '';
  const answers = {
    Projects: () => list,
    PinProject: () => { if (refuse) throw refuse; return null; },
    RenameProject: () => null,
  };
  await withPage({ answers }, async page => {
    await run(page, 'projects.js', 'openProjects');
    await page.tick(5);
    const dlg = page.$('projects');
    const pin = dlg.querySelector('.ptools button[aria-pressed]');
    assert.equal(pin.getAttribute('aria-pressed'), 'true');
    assert.equal(pin.title, 'Nicht mehr anheften');
    pin.click();
    await page.tick(5);
    assert.deepEqual(page.called('PinProject')[0], ['PinProject', '/home/ute/projekt', false]);
    refuse = 'Projektliste ließ sich nicht speichern.';
    dlg.querySelector('.ptools button[aria-pressed]').click();
    await page.tick(5);
    assert.equal(dlg.querySelector('.projerror').textContent, 'Projektliste ließ sich nicht speichern.');
    assert.equal(dlg.querySelectorAll('.prow').length, 1, 'the list stays');
    byText(dlg, '.ptools button', '').parentElement.querySelector('[title="Umbenennen"]').click();
    const rename = page.$('rename');
    assert.equal(rename.querySelector('.dlgtitle').textContent, 'Projekt umbenennen');
    rename.querySelector('.dlgname').value = ' Werkstatt ';
    rename.close('ok');
    await page.tick(5);
    assert.deepEqual(page.called('RenameProject')[0], ['RenameProject', '/home/ute/projekt', 'Werkstatt']);
    assert.equal(page.$('folder').textContent, 'Werkstatt');
  });
  await withPage({ answers: { Projects: () => { throw 'Projektliste kaputt.'; } } }, async page => {
    await run(page, 'projects.js', 'openProjects');
    await page.tick(5);
    assert.equal(page.$('projects').querySelector('.projerror').textContent, 'Projektliste kaputt.');
    assert.match(page.$('projects').querySelector('.projlist').textContent, /Noch keine Projekte/);
  });
});

function wizardAnswers(over = {}) {
  return {
    ProjectStart: () => ({ parent: '/home/ute/Projekte', git: true, login: '', mode: 'auto' }),
    PickParent: () => '/home/ute/Anders',
    CreateProject: req => baseState({ folder: req.parent + '/' + req.name, sessionId: 'neu1', mode: req.mode }),
    GitSetup: () => ({}), GitAuto: () => ({}), GitHubLogin: () => 'ute', GitHubCreate: () => ({}), GitPush: () => ({ info: {} }),
    GitHubCancel: () => null, Send: () => 1,
    ...over,
  };
}

async function wizardTo(page, step) {
  const dlg = page.$('newproj');
  while (!dlg.querySelector('h3') || dlg.querySelector('.dots i.on') !== dlg.querySelectorAll('.dots i')[step]) {
    dlg.querySelector('.npnext').click();
    await page.tick(2);
  }
  return dlg;
}

test('new project: a blank name is refused, the kind keeps its features, the request carries the choices', async () => {
  await withPage({ answers: wizardAnswers() }, async page => {
    run(page, 'newproject.js', 'openNewProject');
    await page.tick(5);
    const dlg = page.$('newproj');
    assert.equal(dlg.querySelector('h3').textContent, 'Was wird es?');
    assert.equal(dlg.querySelector('.npback').hidden, true);
    assert.equal(page.document.activeElement.value, 'website', 'the chosen kind has the focus');
    const spiel = dlg.querySelector('input[value="spiel"]');
    spiel.checked = true;
    spiel.dispatchEvent(new page.window.Event('change'));
    click(dlg, 'Weiter');
    const name = dlg.querySelector('.npname');
    name.value = '   ';
    name.dispatchEvent(new page.window.Event('input'));
    click(dlg, 'Weiter');
    assert.equal(dlg.querySelector('.error').textContent, 'Gib dem Projekt einen Namen.');
    assert.equal(dlg.querySelector('.npname').getAttribute('aria-invalid'), 'true');
    assert.equal(page.document.activeElement, dlg.querySelector('.npname'));
    assert.equal(dlg.querySelector('.npname').value, '   ', 'what was typed stays');
    dlg.querySelector('.npname').value = 'Sternenflug';
    dlg.querySelector('.npname').dispatchEvent(new page.window.Event('input'));
    dlg.querySelector('textarea').value = 'Ein Weltraumspiel';
    dlg.querySelector('textarea').dispatchEvent(new page.window.Event('input'));
    click(dlg, 'Ändern');
    await page.tick(5);
    assert.equal(dlg.querySelector('.npparent').textContent, '/home/ute/Anders');
    click(dlg, 'Weiter');
    const boxes = () => [...dlg.querySelectorAll('.npbody input[type="checkbox"]')];
    assert.deepEqual(boxes().map(b => b.checked), [true, true, true, false, false, true]);
    boxes()[1].checked = false;
    boxes()[1].dispatchEvent(new page.window.Event('change'));
    click(dlg, 'Zurück');
    click(dlg, 'Zurück');
    const website = dlg.querySelector('input[value="website"]');
    website.checked = true;
    website.dispatchEvent(new page.window.Event('change'));
    click(dlg, 'Weiter');
    click(dlg, 'Weiter');
    assert.deepEqual(boxes().map(b => b.checked), [true, false, true, false, false, false, true]);
    click(dlg, 'Zurück');
    click(dlg, 'Zurück');
    const again = dlg.querySelector('input[value="spiel"]');
    again.checked = true;
    again.dispatchEvent(new page.window.Event('change'));
    click(dlg, 'Weiter');
    click(dlg, 'Weiter');
    assert.deepEqual(boxes().map(b => b.checked), [true, false, true, false, false, true], 'the game keeps its own choice');
    click(dlg, 'Weiter');
    const none = dlg.querySelector('input[value="none"]');
    none.checked = true;
    none.dispatchEvent(new page.window.Event('change'));
    click(dlg, 'Weiter');
    assert.equal(dlg.querySelector('table').textContent, 'ProjektSternenflug (Spiel)Ort/home/ute/Anders' +
      'Drin sein sollPasst sich ans Handy an, Bestenliste, READMEVersionenOhne Versionen');
    assert.equal(page.document.activeElement, dlg.querySelector('.npnext'));
    assert.equal(dlg.querySelector('.npnext').textContent, 'Projekt anlegen');
    click(dlg, 'Projekt anlegen');
    await page.tick(10);
    assert.equal(dlg.open, false);
    assert.deepEqual(JSON.parse(JSON.stringify(page.called('CreateProject')[0][1])), {
      name: 'Sternenflug', parent: '/home/ute/Anders', kind: 'Spiel', about: 'Ein Weltraumspiel', tech: '',
      parts: ['Passt sich ans Handy an', 'Bestenliste'], readme: true, mode: 'auto',
    });
    assert.equal(page.called('GitSetup').length, 0);
    assert.deepEqual(page.called('Send')[0], ['Send', 'neu1', 'Ein Weltraumspiel\n\nHalte dich dabei an die Wünsche in VARNIX.md.']);
  });
});

test('new project: without git only "Ohne Versionen"; a failed folder job returns to the name', async () => {
  const answers = wizardAnswers({
    ProjectStart: () => ({ parent: '/p', git: false, login: '', mode: 'fragen' }),
    CreateProject: () => { throw 'Den Ordner gibt es schon: /p/X'; },
  });
  await withPage({ answers }, async page => {
    run(page, 'newproject.js', 'openNewProject');
    await page.tick(5);
    const dlg = page.$('newproj');
    click(dlg, 'Weiter');
    dlg.querySelector('.npname').value = 'X';
    dlg.querySelector('.npname').dispatchEvent(new page.window.Event('input'));
    click(dlg, 'Weiter');
    click(dlg, 'Weiter');
    const ways = [...dlg.querySelectorAll('input[name="npWay"]')];
    assert.deepEqual(ways.map(w => [w.value, w.checked, w.disabled]),
      [['pc', false, true], ['github', false, true], ['public', false, true], ['none', true, false]]);
    assert.match(dlg.textContent, /Es fehlt auf diesem PC\./);
    click(dlg, 'Weiter');
    click(dlg, 'Projekt anlegen');
    await page.tick(10);
    assert.ok(dlg.open);
    assert.equal(dlg.querySelector('h3').textContent, 'Wie heißt es und worum geht es?');
    assert.equal(dlg.querySelector('.error').textContent, 'Den Ordner gibt es schon: /p/X');
    assert.equal(dlg.querySelector('.npname').value, 'X');
  });
});

test('new project: a failing GitHub creation can be retried or skipped, Escape cannot close meanwhile', async () => {
  let createFails = true;
  const answers = wizardAnswers({
    GitHubCreate: () => { if (createFails) throw 'GitHub sagt: Der Name ist schon vergeben.'; return {}; },
  });
  await withPage({ answers }, async page => {
    run(page, 'newproject.js', 'openNewProject');
    await page.tick(5);
    const dlg = page.$('newproj');
    click(dlg, 'Weiter');
    dlg.querySelector('.npname').value = 'Übungs Projekt!';
    dlg.querySelector('.npname').dispatchEvent(new page.window.Event('input'));
    click(dlg, 'Weiter');
    click(dlg, 'Weiter');
    const github = dlg.querySelector('input[value="github"]');
    github.checked = true;
    github.dispatchEvent(new page.window.Event('change'));
    assert.match(dlg.textContent, /Beim Anlegen öffnet sich dein Browser/);
    click(dlg, 'Weiter');
    click(dlg, 'Projekt anlegen');
    await page.tick(10);
    assert.equal(dlg.querySelector('h2').textContent, 'Fast fertig');
    const jobs = [...dlg.querySelectorAll('.job')].map(j => [j.textContent, j.className]);
    assert.deepEqual(jobs, [
      ['✓Ordner anlegen', 'job done'], ['✓Versionen einschalten', 'job done'], ['✓Automatisches Speichern einschalten', 'job done'],
      ['✓Bei GitHub anmelden, schau in deinen Browser', 'job done'], ['✕Repository bei GitHub anlegen', 'job fail'],
      ['Zu GitHub hochladen', 'job wait']]);
    assert.equal(dlg.querySelector('.error').textContent, 'GitHub sagt: Der Name ist schon vergeben.');
    assert.deepEqual(page.called('GitHubCreate')[0], ['GitHubCreate', 'neu1', 'uebungs-Projekt', false]);
    const escape = new page.window.Event('cancel', { cancelable: true });
    dlg.dispatchEvent(escape);
    assert.ok(escape.defaultPrevented);
    click(dlg, 'Noch einmal versuchen');
    await page.tick(10);
    assert.equal(page.called('GitHubCreate').length, 2);
    assert.equal(page.called('CreateProject').length, 1, 'a retry starts at the failed job');
    click(dlg, 'Ohne das weitermachen');
    await page.tick(10);
    assert.equal(dlg.open, false);
    assert.match(page.$('scroll').textContent, /Das Projekt ist angelegt\. Versionen und GitHub kannst du im Reiter „Versionen“ fertig einrichten\./);
    assert.equal(page.called('Send')[0][2], 'Bau das Projekt nach den Wünschen in VARNIX.md. Was du noch wissen musst, frag mich zuerst.');
  });
  // A key file in the new project stops the upload with its own text.
  await withPage({ answers: wizardAnswers({ GitPush: () => ({ info: {}, secrets: ['.env'] }) }) }, async page => {
    run(page, 'newproject.js', 'openNewProject');
    await page.tick(5);
    const dlg = page.$('newproj');
    click(dlg, 'Weiter');
    dlg.querySelector('.npname').value = 'X';
    dlg.querySelector('.npname').dispatchEvent(new page.window.Event('input'));
    click(dlg, 'Weiter');
    click(dlg, 'Weiter');
    const pub = dlg.querySelector('input[value="public"]');
    pub.checked = true;
    pub.dispatchEvent(new page.window.Event('change'));
    click(dlg, 'Weiter');
    const now = [...dlg.querySelectorAll('.npbody input[type="checkbox"]')].at(-1);
    now.checked = false;
    now.dispatchEvent(new page.window.Event('change'));
    click(dlg, 'Projekt anlegen');
    await page.tick(10);
    assert.equal(dlg.querySelector('.error').textContent, 'Im Projekt liegt schon ein Passwort oder Schlüssel. Hochgeladen wurde nichts.');
    assert.equal(page.called('GitHubCreate')[0][3], true);
    click(dlg, 'Ohne das weitermachen');
    await page.tick(5);
    assert.equal(page.called('Send').length, 0, 'not sent when the user did not want to start at once');
    assert.match(page.$('input').value, /^Bau das Projekt/);
  });
});

// ---- versions tab ----

function gitInfo(over) {
  return { installed: true, repo: true, outer: '', blocked: '', branch: 'main', files: [], more: 0, versions: [], auto: false,
    remote: '', web: '', ahead: 0, login: '', note: '', ...over };
}

const V1 = { hash: 'aaa1', text: 'Erste Version', when: Date.now() - 3600000, who: 'ute', local: false };
const V2 = { hash: 'bbb2', text: 'Zweite Version', when: Date.now() - 60000, who: 'ute', local: true };

async function versionsTab(page) {
  const pane = page.document.querySelector('[data-pane="git"]');
  await run(page, 'panel.js', 'openTab', 'git');
  await page.tick(5);
  return pane;
}

test('versions tab: no git, no repository, saving and the history', async () => {
  let info = gitInfo({ installed: false });
  const answers = {
    Git: () => info, GitSetup: () => gitInfo({ note: 'Versionen sind eingeschaltet.' }),
    GitSave: (sid, text) => gitInfo({ versions: [{ ...V2, text }, V1] }), GitShow: () => 'Erste Version\n\ndiff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1 +1 @@\n-alt\n+frisch\n',
    GitRestore: () => gitInfo({ versions: [V1] }), GitAuto: (sid, on) => gitInfo({ auto: on }),
  };
  await withPage({ answers }, async page => {
    let pane = await versionsTab(page);
    assert.match(pane.textContent, /Für Versionen braucht varnix das kostenlose Programm Git/);
    assert.match(pane.textContent, /„sudo apt install git“/);
    click(pane, 'So installierst du Git');
    assert.match(page.called('BrowserOpenURL')[0][1], /^https:\/\/git-scm\.com\//);
    info = gitInfo({ repo: false });
    click(pane, 'Noch einmal prüfen');
    await page.tick(5);
    assert.match(pane.textContent, /Speichere Stände deines Projekts/);
    click(pane, 'Versionen einschalten');
    await page.tick(5);
    assert.match(pane.textContent, /Versionen sind eingeschaltet\./);
    assert.match(pane.textContent, /Alles gespeichert\./);
    info = gitInfo({ files: [{ path: 'index.html', status: 'geändert' }, { path: 'neu.js', status: 'neu' }], more: 1, versions: [V1], branch: 'dev' });
    pane = await versionsTab(page);
    assert.match(pane.querySelector('.vbar').textContent, /dev/);
    assert.equal(pane.querySelector('.vfiles summary').textContent, '3 Dateien geändert');
    assert.match(pane.querySelector('.vfiles').textContent, /1 weitere Datei/);
    assert.ok(pane.querySelector('.tag.added'));
    assert.ok(byText(pane, '.vrow button', 'Zurückholen'), 'with changes even the newest version can be brought back');
    const text = pane.querySelector('.saverow input');
    text.value = 'Startseite';
    text.dispatchEvent(new page.window.Event('input'));
    click(pane, 'Version speichern');
    await page.tick(5);
    assert.deepEqual(page.called('GitSave')[0], ['GitSave', 's1', 'Startseite']);
    const rows = [...pane.querySelectorAll('.vrow')];
    assert.equal(rows.length, 2);
    assert.match(rows[0].textContent, /Startseitenur hier/);
    assert.equal(rows[0].querySelector('button'), null, 'no changes: the newest version offers no bringing back');
    rows[1].open = true;
    rows[1].dispatchEvent(new page.window.Event('toggle'));
    await page.tick(5);
    assert.match(rows[1].querySelector('.vpatch').textContent, /frisch/);
    click(rows[1], 'Zurückholen');
    const confirm = page.$('confirm');
    assert.equal(confirm.querySelector('.dlgtext').textContent.split('\n')[0], '„Erste Version“');
    confirm.close('ok');
    await page.tick(5);
    assert.deepEqual(page.called('GitRestore')[0], ['GitRestore', 's1', 'aaa1']);
    assert.equal(page.called('GitShow').length, 1, 'a patch is loaded once per version');
    const auto = pane.querySelector('input[type="checkbox"]');
    auto.checked = true;
    auto.dispatchEvent(new page.window.Event('change'));
    await page.tick(5);
    assert.deepEqual(page.called('GitAuto')[0], ['GitAuto', 's1', true]);
  });
});

test('versions tab: one operation at a time, failures as alert, typing is not interrupted', async () => {
  let release;
  const answers = {
    Git: () => gitInfo({ files: [{ path: 'a', status: 'geändert' }], versions: [V1] }),
    GitSave: () => new Promise((resolve, reject) => { release = () => reject('Git meldet: nichts zu speichern.'); }),
  };
  await withPage({ answers }, async page => {
    const pane = await versionsTab(page);
    click(pane, 'Version speichern');
    await page.tick(2);
    assert.match(pane.querySelector('.vbar').textContent, /Speichert …/);
    assert.ok([...pane.querySelectorAll('button, input')].every(n => n.disabled));
    const { cur } = page.mod('view.js');
    run(page, 'versions.js', 'gitOp', cur, 'Prüft …', () => page.window.backend.App.Git('s1'));
    await page.tick(2);
    assert.equal(page.called('Git').length, 1, 'a second operation is ignored while one runs');
    release();
    await page.tick(5);
    const alert = pane.querySelector('[role="alert"]');
    assert.equal(alert.textContent, 'Git meldet: nichts zu speichern.');
    assert.equal(pane.querySelectorAll('.vrow').length, 1, 'the last good state stays drawn');
    const input = pane.querySelector('.saverow input');
    cur.git.error = '';
    input.focus();
    input.value = 'Halb getipp';
    input.dispatchEvent(new page.window.Event('input'));
    await run(page, 'versions.js', 'renderVersions', cur, false);
    assert.equal(pane.querySelector('.saverow input'), input, 'a refresh waits while the user types');
  });
});

test('versions tab: GitHub sign-in, creating a public repository, uploads that find secrets', async () => {
  let info = gitInfo({ versions: [V1] });
  let confirmed = [];
  const answers = {
    Git: () => info,
    GitHubLogin: () => { info = gitInfo({ versions: [V1], login: 'ute' }); return 'ute'; },
    GitHubCreate: (sid, name, pub) => { info = gitInfo({ versions: [V1], login: 'ute', remote: 'ute/' + name, ahead: 1, web: 'https://github.example/ute/' + name }); return info; },
    GitPush: (sid, yes) => {
      confirmed.push(yes);
      return yes ? { info: { ...info, ahead: 0 } } : { info, secrets: ['.env', 'keys/id_rsa'] };
    },
  };
  await withPage({ state: baseState({ folder: '/home/ute/Übungs Projekt!' }), answers }, async page => {
    const pane = await versionsTab(page);
    assert.match(pane.textContent, /Sichere dein Projekt zusätzlich bei GitHub/);
    click(pane, 'Mit GitHub verbinden');
    await page.tick(5);
    assert.match(pane.textContent, /GitHub-Konto: ute/);
    const repo = pane.querySelector('input[data-key="repo"]');
    assert.equal(repo.value, 'uebungs-Projekt');
    const pub = pane.querySelector('input[data-key="public"]');
    pub.checked = true;
    pub.dispatchEvent(new page.window.Event('change'));
    click(pane, 'Bei GitHub anlegen');
    await page.tick(2);
    const confirm = page.$('confirm');
    assert.equal(confirm.querySelector('.dlgtitle').textContent, 'Öffentlich anlegen?');
    confirm.close('ok');
    await page.tick(5);
    assert.deepEqual(page.called('GitHubCreate')[0], ['GitHubCreate', 's1', 'uebungs-Projekt', true]);
    assert.equal(confirm.querySelector('.dlgtitle').textContent, 'Passwörter mit hochladen?');
    assert.match(confirm.querySelector('.dlgtext').textContent, /aus:\n\n\.env\nkeys\/id_rsa\n\nIst das Repository/);
    confirm.close('cancel');
    await page.tick(5);
    assert.deepEqual(confirmed, [false], 'cancelling uploads nothing more');
    assert.match(pane.textContent, /ute\/uebungs-Projekt 1 Version fehlt dort noch/);
    click(pane, 'Hochladen');
    await page.tick(5);
    confirm.close('ok');
    await page.tick(5);
    assert.deepEqual(confirmed, [false, false, true]);
    assert.match(pane.textContent, /Alles hochgeladen/);
  });
});
