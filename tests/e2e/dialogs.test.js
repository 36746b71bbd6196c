'use strict';
// Journeys of a new user through the dialogs: the first start with each model
// source, the settings, versions, skills and plugins, and the update offer;
// the real program in its browser shell, the fake model server and the fake
// home service.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { FakeModel, FakeHome, Varnix, launchBrowser, openPage, started, reply, tempDir, VARNIX } = require('./harness.js');

const SHOTS = process.env.VARNIX_E2E_SHOTS || '';
let browser;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

// Addresses the program hands to the desktop's opener land in a file, like a
// browser that a user would see open.
function opener(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  const log = path.join(dir, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${log}"\n`, { mode: 0o755 });
  return {
    env: { PATH: bin + ':' + process.env.PATH },
    opened: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

async function journey(options, body) {
  const dir = tempDir('varnix-dlg-');
  const model = await FakeModel.start(dir);
  const home = options.home ? await FakeHome.start() : null;
  const open = opener(dir);
  const env = { ...open.env, ...(home ? { VARNIX_HOME_URL: home.address } : {}), ...(typeof options.env === 'function' ? options.env(model) : options.env || {}) };
  const app = await Varnix.start(model, { ...options, env });
  const page = await openPage(browser, app, options);
  try {
    await body({ page, app, model, home, opened: open.opened, dir });
    assert.deepEqual(page.errors, [], 'no script errors on the page');
  } finally {
    await page.context().close();
    await app.stop();
    await model.stop();
    if (home) await home.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png') });
}

async function idle(page) {
  await page.waitForFunction(view => view.cur && !view.cur.state.busy, page.view, { timeout: 15000 });
}

async function send(page, text) {
  await page.locator('#input').fill(text);
  await page.locator('#input').press('Enter');
}

async function wizardTo(page, source) {
  const next = page.locator('#wizNext');
  for (let i = 0; i < 3; i++) await next.click();
  await page.locator(`#wizList input[value="${source}"]`).check();
}

test('first start with an own server: wizard, settings with a connection test, the first answer', async () => {
  await journey({ fresh: true }, async ({ page, app, model }) => {
    await page.locator('#welcome').waitFor();
    assert.equal(await page.locator('#wizTitle').textContent(), 'Willkommen bei varnix');
    await shot(page, 'welcome-light-de');
    await page.locator('#wizNext').click();
    await page.locator('#wizList input[value="dunkel"]').check();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dunkel');
    await shot(page, 'welcome-dark-de');
    await page.locator('#wizNext').click();
    await page.locator('#wizNext').click();
    await page.locator('#wizList input[value="eigen"]').check();
    await page.locator('#wizNext').click();
    const dlg = page.locator('#settings');
    await dlg.waitFor();
    assert.equal(await dlg.getByLabel('Name').inputValue(), 'Profil 2');
    await dlg.getByLabel('Server-Adresse').fill(model.base);
    await dlg.getByLabel('Modell', { exact: true }).fill('fake-model');
    await dlg.getByRole('button', { name: 'Verbindung testen' }).click();
    await dlg.locator('.testresult.ok').waitFor();
    assert.match(await dlg.locator('.testresult').textContent(), /^Verbunden/);
    await shot(page, 'settings-dark-de');
    await dlg.getByRole('button', { name: 'Speichern' }).click();
    await dlg.waitFor({ state: 'hidden' });
    await page.locator('#login').waitFor({ state: 'hidden' });
    const cfg = app.config();
    assert.equal(cfg.welcomed, true);
    assert.equal(cfg.theme, 'dunkel');
    assert.equal(cfg.active, 'Profil 2');
    assert.equal(cfg.profiles.find(p => p.name === 'Profil 2').base_url, model.base);
    await model.reply(reply.text('Hallo, ich bin bereit.'));
    await send(page, 'Hallo');
    await page.locator('.answer').waitFor();
    await idle(page);
    assert.equal(await page.locator('.answer').textContent(), 'Hallo, ich bin bereit.');
  });
});

test('first start with a server found on this PC: one click, and the first message reaches it', async () => {
  const ports = model => ({ VARNIX_LOCAL_PORTS: new URL(model.base).port });
  await journey({ fresh: true, env: ports }, async ({ page, app, model }) => {
    const next = page.locator('#wizNext');
    for (let i = 0; i < 3; i++) await next.click();
    const found = page.locator('#wizList input[value="server0"]');
    await found.waitFor();
    const label = await page.locator('#wizList label').first().textContent();
    assert.ok(label.includes(new URL(model.base).host), label);
    await found.check();
    await next.click();
    await page.locator('#welcome').waitFor({ state: 'hidden' });
    const cfg = app.config();
    const chosen = cfg.profiles.find(p => p.name === cfg.active);
    assert.equal(chosen.base_url, model.base);
    assert.equal(chosen.account, false);
    await page.locator('#login').waitFor({ state: 'hidden' });
    await model.reply(reply.text('Gefunden und bereit.'));
    await send(page, 'Hallo');
    await page.locator('.answer').waitFor();
    await idle(page);
    assert.equal(await page.locator('.answer').textContent(), 'Gefunden und bereit.');
  });
});

test('first start with AI Horde: the warning, and the Horde profile becomes the active one', async () => {
  await journey({ fresh: true }, async ({ page, app }) => {
    await wizardTo(page, 'horde');
    await page.locator('#wizHorde .warnbox').waitFor();
    assert.match(await page.locator('#wizHorde').textContent(), /gehört nicht zu varnix/);
    await page.locator('#wizNext').click();
    await page.locator('#welcome').waitFor({ state: 'hidden' });
    const cfg = app.config();
    assert.equal(cfg.active, 'AI Horde');
    assert.match(cfg.profiles.find(p => p.name === 'AI Horde').base_url, /^https:\/\//);
    await page.locator('#login').waitFor({ state: 'hidden' });
  });
});

test('first start with the hosted account: sign-in in the browser, the credit, signing out', async () => {
  await journey({ fresh: true, home: true }, async ({ page, app, opened }) => {
    await wizardTo(page, 'konto');
    await page.locator('#wizNext').click();
    const connect = page.locator('#connect');
    await connect.waitFor();
    assert.equal(await connect.locator('h2').textContent(), 'Im Browser anmelden');
    await shot(page, 'connect-light-de');
    for (let i = 0; i < 100 && !opened().length; i++) await new Promise(r => setTimeout(r, 50));
    const signIn = opened().at(-1);
    assert.match(signIn, /\/verbinden\?/);
    // The user signs in: the service sends the browser back to the program.
    const back = await fetch(signIn);
    assert.ok(back.ok);
    await connect.waitFor({ state: 'hidden' });
    await page.locator('#login').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => document.getElementById('meName').textContent === 'Test Nutzer', null, { timeout: 15000 });
    assert.match(await page.locator('#meInfo').textContent(), /Basis/);
    assert.ok(app.config().profiles.some(p => p.account && p.api_key));
    await page.locator('#btnMe').click();
    await page.locator('#credit').click();
    const account = page.locator('#account');
    await account.waitFor();
    assert.match(await account.textContent(), /Angemeldet als Test Nutzer/);
    await shot(page, 'account-light-de');
    await account.getByRole('button', { name: 'Abmelden' }).click();
    await page.locator('#login').waitFor();
    assert.match(await page.locator('#loginText').textContent(), /^Du bist abgemeldet\. Die Anmeldung öffnet sich in deinem Browser/);
    await shot(page, 'login-light-de');
  });
});

test('settings: a profile tested (success and 401), a bad address refused, language and theme switched', async () => {
  await journey({ home: true }, async ({ page, app, model, home }) => {
    await page.keyboard.press('Control+,');
    const dlg = page.locator('#settings');
    await dlg.waitFor();
    // The focus goes round inside the dialog, and back to where it was when Escape closes it.
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press(i % 7 === 6 ? 'Shift+Tab' : 'Tab');
      assert.ok(await page.evaluate(() => document.getElementById('settings').contains(document.activeElement)), `Tab ${i} stays inside`);
    }
    await page.keyboard.press('Escape');
    await dlg.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
    await page.keyboard.press('Control+,');
    await dlg.waitFor();
    await dlg.getByRole('button', { name: 'Eigenen Server hinzufügen' }).click();
    await dlg.getByLabel('Server-Adresse').fill(home.address + '/v1');
    await dlg.getByLabel('API-Schlüssel').fill('falscher-schluessel');
    await dlg.getByRole('button', { name: 'Verbindung testen' }).click();
    await dlg.locator('.testresult.bad').waitFor();
    assert.match(await dlg.locator('.testresult').textContent(), /401|Schlüssel/);
    await dlg.getByLabel('Server-Adresse').fill(model.base);
    await dlg.getByLabel('API-Schlüssel').fill('');
    await dlg.getByRole('button', { name: 'Verbindung testen' }).click();
    await dlg.locator('.testresult.ok').waitFor();
    await dlg.getByLabel('Server-Adresse').fill('localhost:8080');
    await dlg.getByRole('button', { name: 'Speichern' }).click();
    await dlg.locator('.error', { hasText: 'Server-Adresse' }).waitFor();
    assert.equal(await dlg.locator('p.error').textContent(), 'Profil „Profil 2“: Die Server-Adresse muss mit http:// oder https:// beginnen.');
    assert.equal(await dlg.getByLabel('Server-Adresse').inputValue(), 'localhost:8080', 'what was typed stays');
    // The program itself may take the server's context size into the file meanwhile; the form saved nothing.
    assert.deepEqual(app.config().profiles.map(p => p.name), ['Testserver'], 'nothing saved');
    assert.ok(!fs.readFileSync(path.join(app.home, 'config', 'varnix', 'config.json'), 'utf8').includes('localhost:8080'));
    await shot(page, 'settings-error-light-de');
    await dlg.getByLabel('Server-Adresse').fill(model.base);
    await dlg.getByLabel('Design').selectOption('dunkel');
    await dlg.getByRole('button', { name: 'Speichern' }).click();
    await dlg.waitFor({ state: 'hidden' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dunkel', null, { timeout: 5000 });
    assert.deepEqual(app.config().profiles.map(p => p.name), ['Testserver', 'Profil 2']);

    await page.keyboard.press('Control+,');
    await dlg.waitFor();
    await dlg.getByLabel('Sprache / Language').selectOption('en');
    await Promise.all([page.waitForEvent('load'), dlg.getByRole('button', { name: 'Speichern' }).click()]);
    await started(page);
    assert.equal(await page.locator('#btnSettings span').textContent(), 'Settings');
    await page.keyboard.press('Control+,');
    await dlg.waitFor();
    assert.equal(await dlg.locator('h2').textContent(), 'Settings');
    await shot(page, 'settings-dark-en');
    await dlg.getByLabel('Sprache / Language').selectOption('de');
    await Promise.all([page.waitForEvent('load'), dlg.getByRole('button', { name: 'Save' }).click()]);
    await started(page);
    assert.equal(await page.locator('#btnSettings span').textContent(), 'Einstellungen');
    assert.equal(app.config().lang, 'de');
  });
});

// A smart-HTTP git server on loopback that accepts pushes into one bare repository.
function gitServer(root) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    req.on('data', c => chunks.push(c));
    req.on('end', () => {
      const cgi = spawn('git', ['http-backend'], {
        env: {
          ...process.env, GIT_PROJECT_ROOT: root, GIT_HTTP_EXPORT_ALL: '1', REMOTE_USER: 'test', REMOTE_ADDR: '127.0.0.1',
          REQUEST_METHOD: req.method, PATH_INFO: url.pathname, QUERY_STRING: url.search.slice(1),
          CONTENT_TYPE: req.headers['content-type'] || '', CONTENT_LENGTH: String(Buffer.concat(chunks).length),
          GIT_PROTOCOL: req.headers['git-protocol'] || '',
        },
      });
      const out = [];
      cgi.stdout.on('data', c => out.push(c));
      cgi.on('close', () => {
        const all = Buffer.concat(out);
        const split = all.indexOf('\r\n\r\n') >= 0 ? all.indexOf('\r\n\r\n') : all.indexOf('\n\n');
        const sep = all.indexOf('\r\n\r\n') >= 0 ? 4 : 2;
        let status = 200;
        for (const line of all.slice(0, split).toString().split(/\r?\n/)) {
          const at = line.indexOf(':');
          if (at < 0) continue;
          const name = line.slice(0, at).trim();
          const value = line.slice(at + 1).trim();
          if (name.toLowerCase() === 'status') status = parseInt(value, 10);
          else res.setHeader(name, value);
        }
        res.statusCode = status;
        res.end(all.slice(split + sep));
      });
      cgi.stdin.end(Buffer.concat(chunks));
    });
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function openVersions(page) {
  await page.keyboard.press('Control+5');
  const pane = page.locator('[data-pane="git"]');
  await pane.locator('.vbar').waitFor();
  return pane;
}

test('versions: set up, save, automatic saving after a turn, restore, upload with the secret warning', async () => {
  await journey({ extra: { mode: 'auto' } }, async ({ page, app, model, dir }) => {
    const remote = path.join(dir, 'remote');
    fs.mkdirSync(remote);
    execFileSync('git', ['init', '-q', '--bare', path.join(remote, 'projekt.git')]);
    const server = await gitServer(remote);
    try {
      const pane = await openVersions(page);
      await pane.getByRole('button', { name: 'Versionen einschalten' }).click();
      await pane.locator('.vrow').first().waitFor();
      const file = path.join(app.folder, 'index.html');
      await model.reply(reply.tool('write_file', { path: 'index.html', content: '<h1>Neu</h1>\n' }), reply.text('Geändert.'));
      await send(page, 'Ändere die Überschrift');
      await idle(page);
      assert.equal(fs.readFileSync(file, 'utf8'), '<h1>Neu</h1>\n');
      await pane.getByRole('button', { name: 'Version speichern' }).waitFor();
      await pane.getByLabel('Was ist neu? (darf leer bleiben)').fill('Neue Überschrift');
      await pane.getByRole('button', { name: 'Version speichern' }).click();
      await pane.locator('.vrow', { hasText: 'Neue Überschrift' }).waitFor();
      await shot(page, 'versions-light-de');

      await pane.getByLabel('Nach jedem Auftrag der KI von selbst speichern').check();
      await page.waitForFunction(({ cur }) => cur.git.info && cur.git.info.auto && !cur.git.busy, page.view);
      const count = await pane.locator('.vrow').count();
      const key = '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n';
      await model.reply(reply.tool('write_file', { path: 'zugang.txt', content: key }), reply.text('Erledigt.'));
      await send(page, 'Leg die Zugangsdatei an');
      await idle(page);
      await page.waitForFunction(n => document.querySelectorAll('[data-pane="git"] .vrow').length > n, count, { timeout: 15000 });

      const address = `http://127.0.0.1:${server.address().port}/projekt.git`;
      execFileSync('git', ['-C', app.folder, 'remote', 'add', 'origin', address]);
      // The tab asks the backend afresh when it opens again.
      await page.keyboard.press('Control+5');
      await page.keyboard.press('Control+5');
      const upload = pane.getByRole('button', { name: 'Hochladen' });
      await upload.waitFor();
      // The key is in the saved versions: the upload asks first; cancelling sends nothing.
      await upload.click();
      const confirm = page.locator('#confirm');
      await confirm.waitFor();
      assert.equal(await confirm.locator('.dlgtitle').textContent(), 'Passwörter mit hochladen?');
      await confirm.getByRole('button', { name: 'Abbrechen' }).click();
      assert.throws(() => execFileSync('git', ['--git-dir', path.join(remote, 'projekt.git'), 'rev-parse', '--verify', '-q', 'refs/heads/main'], { stdio: 'pipe' }));
      await upload.click();
      await confirm.getByRole('button', { name: 'Trotzdem hochladen' }).click();
      await pane.getByText('Alles hochgeladen').waitFor({ timeout: 20000 });
      const pushed = execFileSync('git', ['--git-dir', path.join(remote, 'projekt.git'), 'log', '--format=%s', 'main'], { encoding: 'utf8' });
      assert.match(pushed, /Neue Überschrift/);

      // The oldest version comes back: the file on disk changes back.
      const oldest = pane.locator('.vrow').last();
      await oldest.getByRole('button', { name: 'Zurückholen' }).click();
      await page.locator('#confirm').getByRole('button', { name: 'Zurückholen' }).click();
      for (let i = 0; i < 100 && fs.readFileSync(file, 'utf8') !== '<h1>Hallo</h1>\n'; i++) await new Promise(r => setTimeout(r, 50));
      assert.equal(fs.readFileSync(file, 'utf8'), '<h1>Hallo</h1>\n');
      await page.waitForFunction(({ cur }) => !cur.git.busy, page.view);
      assert.equal(fs.existsSync(path.join(app.folder, 'zugang.txt')), false);
      assert.deepEqual(await page.locator('.note.bad').allTextContents(), []);
    } finally {
      server.close();
    }
  });
});

test('skills and plugins: a skill made by the AI is listed and offered; a deleted plugin is gone from the tools', async () => {
  await journey({ extra: { mode: 'auto' } }, async ({ page, model }) => {
    await page.locator('#btnMe').click();
    await page.locator('#btnExtend').click();
    const dlg = page.locator('#extend');
    await dlg.waitFor();
    assert.equal(await dlg.locator('.extpart').first().locator('p.muted').last().textContent(), 'Noch keine.');
    await dlg.getByRole('button', { name: 'Skill bauen lassen' }).click();
    assert.equal(await page.locator('#input').inputValue(), 'Bau mir einen Skill, der ');
    await model.reply(
      reply.tool('create_skill', { name: 'seite-pruefen', description: 'Prüft eine Seite', content: '1. Öffnen\n2. Prüfen\n' }, 'c1'),
      reply.tool('create_plugin', { name: 'zaehler', description: 'Zählt Wörter', language: 'js', code: 'console.log(1)\n' }, 'c2'),
      reply.text('Fertig.'));
    await page.locator('#input').press('End');
    await page.locator('#input').type('Seiten prüft');
    await page.locator('#input').press('Enter');
    for (let i = 0; i < 2; i++) {
      const perm = page.locator('.chat .perm');
      await perm.waitFor();
      await perm.getByRole('button', { name: 'Erlauben', exact: true }).click();
    }
    await idle(page);
    await page.locator('#btnMe').click();
    await page.locator('#btnExtend').click();
    await dlg.waitFor();
    assert.deepEqual(await dlg.locator('.extcard summary b').allTextContents(), ['/seite-pruefen', 'zaehler']);
    await shot(page, 'extend-light-de');
    await dlg.locator('.extcard', { hasText: 'zaehler' }).locator('summary').click();
    await dlg.locator('.extcard', { hasText: 'zaehler' }).getByRole('button', { name: 'Löschen' }).click();
    await page.locator('#confirm').getByRole('button', { name: 'Löschen' }).click();
    await dlg.locator('.extpart').last().getByText('Noch keine.').waitFor();
    await dlg.getByRole('button', { name: 'Schließen' }).click();
    await model.reply(reply.text('Ok.'));
    await send(page, 'Was kannst du?');
    await idle(page);
    const last = (await model.requests()).at(-1).json;
    const tools = (last.tools || []).map(t => t.function.name);
    assert.ok(!tools.includes('plugin_zaehler'), 'the deleted plugin is no tool any more');
    assert.match(JSON.stringify(last.messages[0]), /seite-pruefen/, 'the skill is offered to the model');
  });
});

test('update offer: progress while loading, then the checksum failure', async () => {
  const dir = tempDir('varnix-update-');
  // A copy of the program, so that no update can ever replace the build.
  const program = path.join(dir, 'varnix');
  fs.copyFileSync(VARNIX, program);
  fs.chmodSync(program, 0o755);
  try {
    await journey({ home: true, program }, async ({ page, home }) => {
      await home.knobs({ version: '9.9.9', program: 'x'.repeat(2000000), sha256: '0'.repeat(64), slowBodyMs: 1500 });
      await page.keyboard.press('F1');
      const help = page.locator('#help');
      await help.waitFor();
      await shot(page, 'help-light-de');
      await help.getByRole('button', { name: 'Nach neuer Version suchen' }).click();
      const dlg = page.locator('#updating');
      await dlg.waitFor();
      assert.equal(await dlg.locator('h2').textContent(), 'varnix 9.9.9');
      assert.match(await dlg.textContent(), /varnix lädt 2 MB und startet dann neu/);
      assert.equal(await page.locator('#update').textContent(), 'Version 9.9.9 ist da');
      await dlg.getByRole('button', { name: 'Jetzt aktualisieren' }).click();
      await dlg.locator('progress').waitFor();
      assert.equal(await dlg.getByRole('status').textContent(), 'Wird geladen …');
      await page.keyboard.press('Escape');
      assert.ok(await dlg.isVisible(), 'Escape does not close the dialog while loading');
      await shot(page, 'update-light-de');
      await dlg.locator('.error').filter({ hasText: 'Prüfsumme' }).waitFor({ timeout: 20000 });
      assert.equal(await dlg.locator('.error').textContent(), 'Die Prüfsumme der geladenen Datei stimmt nicht. Es wurde nichts geändert.');
      assert.equal(await dlg.getByRole('button', { name: 'Später' }).isEnabled(), true);
      assert.equal(fs.statSync(program).size, fs.statSync(VARNIX).size, 'the program is untouched');
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('projects: made with the wizard, renamed, pinned, archived and found again by search', async () => {
  await journey({}, async ({ page, app, model }) => {
    await model.reply(reply.text('Ich lege los.'));
    await page.keyboard.press('Control+p');
    await page.locator('#projects').getByRole('button', { name: 'Neues Projekt' }).click();
    const wiz = page.locator('#newproj');
    await wiz.waitFor();
    await wiz.locator('.npnext').click();
    await wiz.locator('.npname').fill('Gartenplaner');
    await wiz.locator('.npnext').click();
    await wiz.locator('.npnext').click();
    await wiz.locator('input[name="npWay"][value="none"]').check();
    await wiz.locator('.npnext').click();
    await wiz.locator('.npnext').click();
    await wiz.waitFor({ state: 'hidden' });
    await page.locator('.answer').waitFor();
    await idle(page);

    const folder = path.join(app.home, 'Projekte', 'Gartenplaner');
    assert.ok(fs.existsSync(path.join(folder, 'VARNIX.md')), 'the notes file');
    assert.ok(fs.existsSync(path.join(folder, 'README.md')), 'the README');
    const asked = (await model.requests()).at(-1);
    assert.match(JSON.stringify(asked), /VARNIX\.md/, 'the first message names the notes file');

    const dlg = page.locator('#projects');
    const row = () => dlg.locator('.prow', { hasText: folder });
    await page.keyboard.press('Control+p');
    await row().waitFor();
    await row().getByRole('button', { name: 'Umbenennen: Gartenplaner' }).click();
    await page.locator('#rename input').fill('Mein Garten');
    await page.locator('#rename input').press('Enter');
    await row().locator('.pname', { hasText: 'Mein Garten' }).waitFor();
    await row().getByRole('button', { name: 'Oben anheften: Mein Garten' }).click();
    await row().locator('[aria-pressed="true"]').waitFor();
    await row().getByRole('button', { name: /^Ins Archiv.*: Mein Garten$/ }).click();
    await dlg.locator('.projarchive', { hasText: 'Archiv (1)' }).waitFor();
    assert.equal(await dlg.locator('.projerror').textContent(), '');
    await dlg.locator('.projarchive').click();
    await dlg.locator('.projsearch').fill('garten');
    await row().waitFor();
    const entry = JSON.parse(fs.readFileSync(path.join(app.home, 'config', 'varnix', 'projects.json'), 'utf8'));
    assert.match(JSON.stringify(entry), /Mein Garten/);
    await row().getByRole('button', { name: /Zurückholen/ }).click();
    // Nothing left in the archive: the list of all projects shows it again.
    await dlg.locator('.projarchive').waitFor({ state: 'hidden' });
    await row().getByRole('button', { name: 'Neue Sitzung: Mein Garten' }).waitFor();
  });
});
