'use strict';
// Journeys where the window must keep what is on screen or typed: a live
// answer and its notes across calls that answer with the shown session, the
// sign-in screen's way to an own server, typing during a connection test or
// beside a running preview, and dialogs that must stay open while they work.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { FakeModel, FakeHome, Varnix, launchBrowser, openPage, reply, tempDir, VARNIX } = require('./harness.js');

let browser;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

async function keptJourney(options, body) {
  const dir = tempDir('varnix-kept-');
  const model = await FakeModel.start(dir);
  const home = options.home ? await FakeHome.start() : null;
  const env = home ? { VARNIX_HOME_URL: home.address } : {};
  const app = await Varnix.start(model, { ...options, env });
  const page = await openPage(browser, app, options);
  try {
    await body({ page, app, model, home, dir });
    assert.deepEqual(page.errors, [], 'no script errors on the page');
  } finally {
    await page.context().close();
    await app.stop();
    await model.stop();
    if (home) await home.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function keptIdle(page) {
  await page.waitForFunction(view => view.cur && !view.cur.state.busy, page.view, { timeout: 15000 });
}

async function keptSend(page, text) {
  await page.locator('#input').fill(text);
  await page.locator('#input').press('Enter');
}

// A model server whose model list answers only when the test lets it.
function heldModelServer() {
  let release;
  const held = new Promise(resolve => { release = resolve; });
  const server = http.createServer(async (req, res) => {
    await held;
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ object: 'list', data: [{ id: 'gehalten-1', object: 'model' }, { id: 'gehalten-2', object: 'model' }] }));
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve({
    base: `http://127.0.0.1:${server.address().port}/v1`,
    release: () => release(),
    close: () => { release(); server.closeAllConnections(); server.close(); },
  })));
}

test('the shown session keeps its live answer and notes when a call answers with it', async () => {
  await keptJourney({}, async ({ page, model }) => {
    await model.reply(reply.text('Eins.'));
    await keptSend(page, 'Erste Sitzung');
    await keptIdle(page);
    const first = await page.evaluate(({ cur }) => cur.sid, page.view);
    await page.keyboard.press('Control+n');
    await page.waitForFunction(([view, sid]) => view.cur.sid && view.cur.sid !== sid, [page.view, first]);

    // A streamed answer with a thought; the folder choice is cancelled midway.
    const words = Array.from({ length: 24 }, (_, i) => `Wort${i} `);
    await model.reply({ stream: [{ start: true }, { reasoning: 'Ich überlege kurz.', member: 'reasoning' },
      ...words.map(text => ({ text, delay_ms: 60 })), { finish: 'stop' }] });
    await keptSend(page, 'Erzähl was');
    await page.locator('.answer', { hasText: 'Wort2' }).waitFor();
    await page.locator('#btnFolder').click();
    await page.locator('#shellCancel').click();
    await keptIdle(page);
    assert.deepEqual((await page.locator('.chat .answer').allTextContents()).map(t => t.trim()), [words.join('').trim()]);
    assert.equal(await page.locator('.chat .thought').count(), 1, 'the thought card stays');

    // A stopped turn's note survives deleting another session and a cancelled folder choice.
    await model.reply(reply.chunks(Array.from({ length: 200 }, () => 'lang '), 50));
    await keptSend(page, 'Schreib lange');
    await page.locator('.answer', { hasText: 'lang lang' }).waitFor();
    await page.locator('#btnStop').click();
    const stopped = page.locator('.chat .note', { hasText: 'Gestoppt.' });
    await stopped.waitFor();
    const row = page.locator('#sessions .srow', { hasText: 'Erste Sitzung' });
    await row.hover();
    await row.getByRole('button', { name: 'Löschen' }).click();
    await page.locator('#confirm .dlgok').click();
    await row.waitFor({ state: 'detached' });
    await page.locator('#btnFolder').click();
    await page.locator('#shellCancel').click();
    await page.locator('#shellDialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => !document.querySelector('#shellDialog') && document.activeElement.id === 'input');
    assert.equal(await stopped.count(), 1, '"Gestoppt." is still there');
    assert.equal(await page.locator('.chat .user').count(), 2);
  });
});

test('sign-in screen: with only the untouched built-in profile, "Eigenen Server benutzen" opens its settings', async () => {
  await keptJourney({ extra: { profiles: [], active: '' } }, async ({ page, app, model }) => {
    await page.locator('#login').waitFor();
    assert.equal(await page.locator('#loginOwn').textContent(), 'Eigenen Server benutzen');
    await page.locator('#loginOwn').click();
    const dlg = page.locator('#settings');
    await dlg.waitFor({ timeout: 5000 });
    assert.equal(await dlg.getByLabel('Name').inputValue(), 'Standard');
    assert.ok(await dlg.getByLabel('Server-Adresse').evaluate(node => node === document.activeElement), 'the address takes the focus');
    await dlg.getByLabel('Server-Adresse').fill(model.base);
    await dlg.getByLabel('Modell', { exact: true }).fill('fake-model');
    await dlg.getByRole('button', { name: 'Speichern' }).click();
    await dlg.waitFor({ state: 'hidden' });
    await page.locator('#login').waitFor({ state: 'hidden' });
    const cfg = app.config();
    assert.equal(cfg.active, 'Standard');
    assert.equal(cfg.profiles.find(p => p.name === 'Standard').base_url, model.base);
  });
});

test('settings: what is typed during "Verbindung testen" stays and is saved; the focus stays where it was', async () => {
  const held = await heldModelServer();
  try {
    await keptJourney({}, async ({ page, app }) => {
      await page.keyboard.press('Control+,');
      const dlg = page.locator('#settings');
      await dlg.waitFor();
      await dlg.getByLabel('Server-Adresse').fill(held.base);
      const testButton = dlg.getByRole('button', { name: 'Verbindung testen' });
      await testButton.click();
      await dlg.locator('.testresult', { hasText: 'Teste' }).waitFor();
      await dlg.getByLabel('API-Schlüssel').fill('sk-getippt-waehrenddessen');
      held.release();
      await dlg.locator('.testresult.ok').waitFor();
      assert.equal(await dlg.locator('.testresult').textContent(), 'Verbunden, 2 Modelle gefunden');
      assert.equal(await dlg.getByLabel('API-Schlüssel').inputValue(), 'sk-getippt-waehrenddessen');
      assert.ok(await dlg.getByLabel('API-Schlüssel').evaluate(node => node === document.activeElement), 'the key field keeps the focus');
      assert.deepEqual(await dlg.locator('#setModels option').evaluateAll(list => list.map(o => o.value)), ['gehalten-1', 'gehalten-2']);

      // Tested again from the keyboard: the focus stays on the button.
      await testButton.focus();
      await page.keyboard.press('Enter');
      await dlg.locator('.testresult.ok').waitFor();
      assert.ok(await testButton.evaluate(node => node === document.activeElement), 'the test button keeps the focus');

      await dlg.getByRole('button', { name: 'Speichern' }).click();
      await dlg.waitFor({ state: 'hidden' });
      const saved = app.config().profiles.find(p => p.name === 'Testserver');
      assert.equal(saved.base_url, held.base);
      assert.notEqual(saved.api_key, '', 'the key typed during the test was saved');
    });
  } finally {
    held.close();
  }
});

test('preview: the address being typed survives the background tab\'s events', async () => {
  await keptJourney({}, async ({ page, model }) => {
    await page.keyboard.press('Control+4');
    const address = page.locator('#webUrl');
    await address.waitFor();
    await address.fill('unterseite.html');
    await model.reply(reply.tool('start_background', { command: 'echo gestartet' }), reply.text('Läuft.'));
    await keptSend(page, 'Starte etwas im Hintergrund');
    await page.locator('.chat .perm button.primary').click();
    await keptIdle(page);
    await page.waitForFunction(({ cur }) => [...cur.bg.values()].some(b => !b.info.running), page.view, { timeout: 15000 });
    assert.equal(await address.inputValue(), 'unterseite.html');
  });
});

test('update dialog: Escape again and again during the download keeps it open', async () => {
  const dir = tempDir('varnix-kept-update-');
  const program = path.join(dir, 'varnix');
  fs.copyFileSync(VARNIX, program);
  fs.chmodSync(program, 0o755);
  try {
    await keptJourney({ home: true, program }, async ({ page, home }) => {
      await home.knobs({ version: '9.9.9', program: 'x'.repeat(2000000), sha256: '0'.repeat(64), slowBodyMs: 6000 });
      await page.keyboard.press('F1');
      await page.locator('#help').getByRole('button', { name: 'Nach neuer Version suchen' }).click();
      const dlg = page.locator('#updating');
      await dlg.getByRole('button', { name: 'Jetzt aktualisieren' }).click();
      await dlg.locator('progress').waitFor();
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press('Escape');
        assert.ok(await dlg.evaluate(node => node.open), `Escape ${i + 1} leaves the dialog open`);
      }
      await dlg.locator('.error').filter({ hasText: 'Prüfsumme' }).waitFor({ timeout: 20000 });
      await page.keyboard.press('Escape');
      await dlg.waitFor({ state: 'hidden' });
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('new project: Escape again and again while the jobs run keeps the wizard open', async () => {
  await keptJourney({}, async ({ page, app }) => {
    // The user's own credential helper stands for a sign-in that takes its time.
    fs.writeFileSync(path.join(app.home, '.gitconfig'), '[credential]\n\thelper = "!sleep 60 #"\n[user]\n\tname = Test\n\temail = test@example.com\n');
    await page.keyboard.press('Control+p');
    await page.locator('#projects').getByRole('button', { name: 'Neues Projekt' }).click();
    const wiz = page.locator('#newproj');
    await wiz.waitFor();
    await wiz.locator('.npnext').click();
    await wiz.locator('.npname').fill('Wartet');
    await wiz.locator('.npnext').click();
    await wiz.locator('.npnext').click();
    await wiz.locator('input[name="npWay"][value="github"]').check();
    await wiz.locator('.npnext').click();
    await wiz.locator('.npnext').click();
    await wiz.locator('.job.run', { hasText: 'GitHub' }).waitFor({ timeout: 15000 });
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Escape');
      assert.ok(await wiz.evaluate(node => node.open), `Escape ${i + 1} leaves the wizard open`);
    }
    await wiz.locator('.npcancel').click();
    await wiz.locator('.job.fail').waitFor({ timeout: 15000 });
  });
});
