'use strict';
// Journeys through the composer and the side panel: the real program in its
// browser shell, the fake model server and chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { FakeModel, Varnix, launchBrowser, openPage, reply } = require('./harness.js');

const SHOTS = process.env.VARNIX_E2E_SHOTS || '';
let browser;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

async function journey(options, body) {
  const model = await FakeModel.start(fs.mkdtempSync(path.join(os.tmpdir(), 'varnix-fake-')));
  const app = await Varnix.start(model, options);
  const page = await openPage(browser, app, options);
  try {
    await body(page, app, model);
    assert.deepEqual(page.errors, [], 'no script errors on the page');
    assert.deepEqual(await page.locator('.note.bad').allTextContents(), [], 'no error notes in the chat');
  } finally {
    await page.context().close();
    await app.stop();
    await model.stop();
  }
}

async function idle(page) {
  await page.waitForFunction(view => view.cur && !view.cur.state.busy, page.view, { timeout: 15000 });
}

async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png') });
}

// A 40 × 30 picture as the clipboard would hold it.
function pastePicture(page) {
  return page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 40;
    canvas.height = 30;
    const g = canvas.getContext('2d');
    g.fillStyle = '#c33';
    g.fillRect(0, 0, 40, 30);
    const blob = await new Promise(resolve => canvas.toBlob(resolve, 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([blob], 'image.png', { type: 'image/png' }));
    document.getElementById('input').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
}

function lastUser(request) {
  return request.json.messages.filter(m => m.role === 'user').at(-1);
}

test('composer: a mention from the menu with a pasted picture, a queued message, a slash command', async () => {
  await journey({}, async (page, app, model) => {
    await model.reply(reply.chunks(['Ich ', 'sehe ', 'die ', 'Seite ', 'und ', 'das ', 'Bild.'], 250), reply.text('Gern.'));
    const input = page.locator('#input');
    await input.click();
    await page.keyboard.type('Sieh dir @ind');
    const option = page.locator('#menu .option');
    await option.first().waitFor();
    assert.equal(await option.first().locator('b').textContent(), 'index.html');
    await page.keyboard.press('Enter');
    assert.equal(await input.inputValue(), 'Sieh dir @index.html ');
    await page.keyboard.type('an');
    await pastePicture(page);
    await page.locator('#attach .chip img').waitFor();
    await shot(page, 'composer-attach');
    await page.keyboard.press('Enter');

    // Typed while the agent works: queued, sent after "done".
    await page.waitForFunction(({ cur }) => cur.state.busy, page.view);
    await input.fill('Und jetzt kürzer');
    await input.press('Enter');
    assert.equal(await page.locator('#queue .chiptext').textContent(), 'Danach: Und jetzt kürzer');
    await shot(page, 'composer-queue');
    await page.waitForFunction(() => document.querySelectorAll('.chat .user').length === 2, null, { timeout: 15000 });
    await idle(page);
    assert.equal(await page.locator('#queue .chip').count(), 0);

    const requests = await model.requests();
    assert.equal(requests.length, 2);
    const first = lastUser(requests[0]);
    const parts = Array.isArray(first.content) ? first.content : [{ type: 'text', text: first.content }];
    assert.match(parts.filter(p => p.type === 'text').map(p => p.text).join(''), /Sieh dir @index\.html an/);
    const picture = parts.find(p => p.type === 'image_url');
    assert.ok(picture, 'the pasted picture reaches the model');
    assert.match(picture.image_url.url, /^data:image\/png;base64,/);
    const second = lastUser(requests[1]);
    assert.match(JSON.stringify(second.content), /Und jetzt kürzer/);

    // A slash command picked with the keyboard opens the file tree.
    await input.click();
    await page.keyboard.type('/dat');
    await option.first().waitFor();
    await page.keyboard.press('Enter');
    await page.locator('[data-pane="files"] .tfile', { hasText: 'index.html' }).waitFor();
    assert.equal(await input.inputValue(), '');
    assert.equal((await model.requests()).length, 2, 'the command did not go to the model');
  });
});

test('panel: a change with its diff and reset, a dropped text file, a background server in the preview', async () => {
  await journey({ extra: { mode: 'auto' } }, async (page, app, model) => {
    const file = path.join(app.folder, 'index.html');
    await model.reply(reply.tool('write_file', { path: 'index.html', content: '<h1>Neu</h1>\n' }), reply.text('Geändert.'));
    await page.locator('#input').fill('Ändere die Seite');
    await page.locator('#input').press('Enter');
    await idle(page);
    assert.equal(fs.readFileSync(file, 'utf8'), '<h1>Neu</h1>\n');

    await page.keyboard.press('Control+2');
    const row = page.locator('[data-pane="changes"] details.change');
    await row.waitFor();
    assert.equal(await page.locator('#nChanges').textContent(), '1');
    await row.locator('summary code').click();
    assert.equal(await row.locator('.drow.add').textContent(), '+<h1>Neu</h1>');
    assert.equal(await row.locator('.drow.del').textContent(), '-<h1>Hallo</h1>');
    await shot(page, 'panel-changes');
    await row.locator('summary button').click();
    await page.locator('#confirm .dlgok').click();
    await page.locator('[data-pane="changes"] .panenote').waitFor();
    assert.equal(fs.readFileSync(file, 'utf8'), '<h1>Hallo</h1>\n', 'the reset restored the file on disk');
    assert.equal(await page.locator('#nChanges').isHidden(), true);

    // A text file dropped on the page is attached.
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['Notiz\r\nzwei'], 'notiz.txt', { type: 'text/plain' }));
      document.getElementById('scroll').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await page.locator('#attach .chip', { hasText: 'notiz.txt' }).waitFor();
    assert.deepEqual(await page.evaluate(({ cur }) => cur.attach, page.view), [{ name: 'notiz.txt', text: 'Notiz\nzwei' }]);
    await page.locator('#attach .chip button').click();

    // A background server started by the agent: its output, then its page in the preview.
    const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
    await model.reply(reply.tool('start_background', { command: `${python} -u -m http.server 0 --bind 127.0.0.1` }),
      reply.text('Der Server läuft.'));
    await page.locator('#input').fill('Starte einen Server');
    await page.locator('#input').press('Enter');
    await page.locator('.chat .perm button.primary').click();
    await idle(page);
    await page.keyboard.press('Control+3');
    const box = page.locator('[data-pane="bg"] .bgbox.running');
    await box.locator('.bgout', { hasText: 'Serving HTTP' }).waitFor();
    assert.equal(await page.locator('#nBg').textContent(), '1');
    await shot(page, 'panel-background');
    await box.locator('button', { hasText: 'Vorschau' }).click();
    await page.frameLocator('#web').locator('h1', { hasText: 'Hallo' }).waitFor();
    assert.match(await page.locator('#web').getAttribute('src'), /^http:\/\/127\.0\.0\.1:\d+\/$/);
    await shot(page, 'panel-preview');
    await page.keyboard.press('Control+3');
    await box.locator('button', { hasText: 'Stopp' }).click();
    await page.locator('[data-pane="bg"] .bgbox:not(.running)').waitFor();
  });
});
