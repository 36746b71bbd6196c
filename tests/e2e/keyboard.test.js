'use strict';
// Journeys with the keyboard alone: every action reachable with Tab and shown
// when it has the focus, pop-up menus that give the arrows back to a field
// and close when the focus leaves, Enter in the new-project wizard.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { FakeModel, Varnix, launchBrowser, openPage, reply, tempDir } = require('./harness.js');

let browser;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

async function keysJourney(options, body) {
  const dir = tempDir('varnix-keys-');
  const model = await FakeModel.start(dir);
  const app = await Varnix.start(model, typeof options === 'function' ? options(model) : options);
  const page = await openPage(browser, app, options);
  try {
    await body({ page, app, model });
    assert.deepEqual(page.errors, [], 'no script errors on the page');
  } finally {
    await page.context().close();
    await app.stop();
    await model.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Presses `key` until the focused element matches `selector` (at most `limit` times).
async function keysTabTo(page, key, selector, limit = 12) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(key);
    if (await page.evaluate(s => document.activeElement.matches(s), selector)) return true;
  }
  return false;
}

// Whether the focused element can be seen.
function keysFocusShown(page) {
  return page.evaluate(() => {
    for (let node = document.activeElement; node && node !== document.body; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.visibility !== 'visible' || Number(style.opacity) < 1) return false;
    }
    return true;
  });
}

test('message and session-row actions are reached with Tab and shown while focused', async () => {
  await keysJourney({}, async ({ page, model }) => {
    await model.reply(reply.text('Gern.'));
    await page.locator('#input').fill('Hallo');
    await page.locator('#input').press('Enter');
    await page.locator('.chat .answer').waitFor();
    await page.waitForFunction(view => !view.cur.state.busy, page.view);

    await page.locator('#input').focus();
    for (const label of ['Zurücksetzen', 'Kopieren']) {
      assert.ok(await keysTabTo(page, 'Shift+Tab', `.user .useracts button`), `Shift Tab reaches "${label}"`);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), label);
      assert.ok(await keysFocusShown(page), `"${label}" shows while focused`);
    }

    await page.locator('#sessions .srow').first().waitFor();
    await page.locator('#find').focus();
    for (const label of ['Umbenennen', 'Löschen']) {
      assert.ok(await keysTabTo(page, 'Tab', `.srow .mini[aria-label="${label}"]`), `Tab reaches "${label}" in the session row`);
      assert.ok(await keysFocusShown(page), `"${label}" shows while focused`);
    }
    await page.keyboard.press('Enter');
    await page.locator('#confirm').waitFor();
    assert.equal(await page.locator('#confirm .dlgtitle').textContent(), 'Sitzung löschen?');
    await page.keyboard.press('Escape');
  });
});

test('menus: arrows stay with the server list, move between items, and Tab out closes the menu', async () => {
  const options = model => ({
    extra: {
      profiles: [{ name: 'Testserver', base_url: model.base, model: 'fake-model', api_key: '' },
        { name: 'Zweiter', base_url: model.base, model: 'fake-model', api_key: '' }],
    },
  });
  await keysJourney(options, async ({ page }) => {
    await page.locator('#btnModel').click();
    await page.locator('#modelMenu').waitFor();
    await page.locator('#profile').focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'profile', 'the arrow stays with the server list');
    assert.equal(await page.locator('#profile').inputValue(), 'Zweiter');
    await page.waitForFunction(({ cur }) => cur.state.profile === 'Zweiter', page.view);
    await page.keyboard.press('Escape');
    await page.locator('#modelMenu').waitFor({ state: 'hidden' });

    await page.locator('#btnMode').click();
    const items = page.locator('#modes button');
    await page.waitForFunction(() => document.activeElement.closest('#modes'));
    const first = await page.evaluate(() => document.activeElement.dataset.mode);
    await page.keyboard.press('ArrowDown');
    assert.notEqual(await page.evaluate(() => document.activeElement.dataset.mode), first, 'ArrowDown moves in the menu');
    assert.equal(await items.count(), 3);
    assert.ok(await keysTabTo(page, 'Tab', ':not(#modes button)', 4), 'Tab leaves the menu');
    await page.locator('#modes').waitFor({ state: 'hidden', timeout: 2000 });
    assert.equal(await page.locator('#btnMode').getAttribute('aria-expanded'), 'false');
  });
});

test('new project: Enter in the name field goes on, or says that the name is missing', async () => {
  await keysJourney({}, async ({ page }) => {
    await page.keyboard.press('Control+p');
    await page.locator('#projects').getByRole('button', { name: 'Neues Projekt' }).click();
    const wiz = page.locator('#newproj');
    await wiz.waitFor();
    await wiz.locator('.npnext').click();
    const name = wiz.locator('.npname');
    await name.waitFor();
    await name.press('Enter');
    assert.equal(await wiz.locator('.error').textContent(), 'Gib dem Projekt einen Namen.');
    await name.fill('Tastatur');
    await name.press('Enter');
    await wiz.locator('h3', { hasText: 'Was soll drin sein?' }).waitFor({ timeout: 2000 });
  });
});
