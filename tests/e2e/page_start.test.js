'use strict';
// The window's first moments: the page comes up in the settings' language,
// takes typing at once and keeps it when the session's snapshot arrives,
// without loading itself a second time.
const test = require('node:test');
const assert = require('node:assert/strict');
const { FakeModel, Varnix, launchBrowser, tempDir } = require('./harness.js');

let browser;
let model;

test.before(async () => {
  browser = await launchBrowser();
  model = await FakeModel.start(tempDir('varnix-fake-'));
});

test.after(async () => {
  if (browser) await browser.close();
  if (model) await model.stop();
});

test('typing right after the page loads survives its start, in the language of the settings', async () => {
  for (const [setting, locale, placeholder] of [
    ['en', 'de-AT', 'What should I build or change?'],
    ['de', 'en-GB', 'Was soll ich bauen oder ändern?'],
  ]) {
    const app = await Varnix.start(model, { lang: setting });
    const context = await browser.newContext({ locale, viewport: { width: 1280, height: 820 } });
    try {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', err => errors.push(String(err)));
      let loads = 0;
      page.on('load', () => loads++);
      await page.goto(app.address, { waitUntil: 'commit' });
      const input = page.locator('#input');
      // The first moment the field can be used, without waiting for the
      // snapshot: it is on screen (the browser takes no keys before the page's
      // first paint).
      await input.waitFor({ state: 'visible' });
      await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, null,
        { polling: 'raf' });
      await input.pressSequentially('Schnell getippt', { delay: 0 });
      await page.waitForFunction(() => document.querySelector('#scroll > .chat'));
      await page.waitForLoadState('load');
      assert.equal(await input.inputValue(), 'Schnell getippt', `${setting}: the typed text stays`);
      assert.equal(await input.getAttribute('placeholder'), placeholder, `${setting}: the page speaks the setting`);
      assert.equal(await page.evaluate(() => document.documentElement.lang), setting);
      assert.equal(loads, 1, `${setting}: the page loaded once`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await app.stop();
    }
  }
});
