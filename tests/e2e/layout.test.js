'use strict';
// The window's layout as chromium draws it: what a user can see and reach at
// a laptop's width and below, the contrast of coloured buttons in the dark,
// and what the browser shell leaves out because the browser does it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { FakeModel, Varnix, launchBrowser, openPage, reply } = require('./harness.js');

let browser;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

async function layoutJourney(options, body) {
  const model = await FakeModel.start(fs.mkdtempSync(path.join(os.tmpdir(), 'varnix-fake-')));
  const app = await Varnix.start(model, options);
  const page = await openPage(browser, app, options);
  try {
    await body(page, app, model);
    assert.deepEqual(page.errors, [], 'no script errors on the page');
  } finally {
    await page.context().close();
    await app.stop();
    await model.stop();
  }
}

// Boxes and overflow of what the tests look at, measured in the page.
function measure(page) {
  return page.evaluate(() => {
    const box = selector => {
      const node = document.querySelector(selector);
      if (!node || node.getClientRects().length === 0) return null;
      const r = node.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, cut: node.scrollWidth > node.clientWidth };
    };
    return {
      width: innerWidth,
      scrollWidth: document.documentElement.scrollWidth,
      panel: box('#panel'),
      main: box('.main'),
      mode: box('#btnMode > span'),
      model: box('#btnModel .modelname'),
      context: box('#context'),
      send: box('#btnSend'),
    };
  });
}

async function openFiles(page) {
  await page.keyboard.press('Control+1');
  await page.locator('[data-pane="files"] .tfile', { hasText: 'index.html' }).waitFor();
}

test('with the panel open everything stays reachable: pills whole at 1280 px, the panel on screen at 900 px', async () => {
  for (const lang of ['de', 'en']) {
    await layoutJourney({ lang, locale: lang === 'en' ? 'en-GB' : 'de-AT' }, async page => {
      await page.evaluate(() => document.getElementById('context').removeAttribute('hidden'));
      for (const width of [1280, 1100, 1000, 900]) {
        await page.setViewportSize({ width, height: 800 });
        await openFiles(page);
        const m = await measure(page);
        assert.ok(m.scrollWidth <= m.width, `${lang} ${width}: the page is ${m.scrollWidth} px wide`);
        assert.ok(m.panel && m.panel.right <= m.width + 0.5, `${lang} ${width}: the panel ends at ${m.panel && m.panel.right}`);
        assert.ok(m.main.width >= 430, `${lang} ${width}: the chat is ${m.main.width} px wide`);
        for (const name of ['mode', 'model']) assert.equal(m[name].cut, false, `${lang} ${width}: the ${name} pill is cut`);
        assert.ok(m.context.width >= 48 && m.context.right <= m.send.left, `${lang} ${width}: the context meter is squeezed`);
        await page.keyboard.press('Control+1');
        await page.locator('#panel').waitFor({ state: 'hidden' });
      }
    });
  }
});

test('"Zum Ende" stays above the composer however high it grows', async () => {
  await layoutJourney({}, async (page, app, model) => {
    const long = Array.from({ length: 60 }, (_, i) => `Zeile ${i + 1} der langen Antwort.`).join('\n\n');
    await model.reply(reply.text(long));
    await page.locator('#input').fill('Erzähl viel');
    await page.locator('#input').press('Enter');
    await page.locator('.answer', { hasText: 'Zeile 60' }).waitFor();
    await page.waitForFunction(view => view.cur && !view.cur.state.busy, page.view, { timeout: 15000 });
    // From the end of the chat, the user scrolls back up.
    await page.locator('#scroll').evaluate(box => { box.scrollTop = box.scrollHeight; });
    await page.waitForFunction(() => document.getElementById('toEnd').hidden);
    await page.locator('#scroll').hover();
    await page.mouse.wheel(0, -20000);
    await page.locator('#toEnd').waitFor();
    await page.locator('#input').fill(Array.from({ length: 12 }, (_, i) => `Absatz ${i}`).join('\n'));
    await page.waitForFunction(() => document.getElementById('input').offsetHeight > 150);
    const free = await page.locator('#toEnd').evaluate(button => {
      const r = button.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { onTop: button.contains(hit), above: r.bottom <= document.getElementById('input').getBoundingClientRect().top };
    });
    assert.deepEqual(free, { onTop: true, above: true });
    await page.locator('#toEnd').click();
    await page.locator('#toEnd').waitFor({ state: 'hidden' });
  });
});

test('side bar groups carry no frame; the versions tab keeps its buttons to their size', async () => {
  await layoutJourney({}, async (page, app, model) => {
    await model.reply(reply.text('Erledigt.'));
    await page.locator('#input').fill('Hallo');
    await page.locator('#input').press('Enter');
    const group = page.locator('#sessions .group').first();
    await group.waitFor();
    assert.equal(await group.evaluate(node => getComputedStyle(node).borderTopWidth), '0px');

    await page.keyboard.press('Control+5');
    const setup = page.locator('[data-pane="git"] button.primary', { hasText: 'Versionen einschalten' });
    await setup.waitFor();
    const widths = await setup.evaluate(button => [button.offsetWidth, button.parentElement.clientWidth]);
    assert.ok(widths[0] < widths[1] / 2, `the button is ${widths[0]} of ${widths[1]} px`);
  });
});

// WCAG contrast of two computed colours ("rgb(r, g, b)").
function contrast(fore, back) {
  const light = text => {
    const [r, g, b] = text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map(c => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [light(fore), light(back)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

test('coloured buttons keep a contrast of at least 3:1 in both themes', async () => {
  for (const theme of ['hell', 'dunkel']) {
    await layoutJourney({ theme, colorScheme: theme === 'dunkel' ? 'dark' : 'light' }, async page => {
      const colours = await page.evaluate(() => {
        const of = node => [getComputedStyle(node).color, getComputedStyle(node).backgroundColor];
        const danger = document.createElement('button');
        danger.className = 'mini danger';
        danger.textContent = 'Löschen';
        document.body.append(danger);
        return { 'Löschen': of(danger), 'update offer': of(document.getElementById('update')) };
      });
      for (const [name, [fore, back]] of Object.entries(colours)) {
        assert.ok(contrast(fore, back) >= 3, `${theme}: ${name} has ${contrast(fore, back).toFixed(2)}:1 (${fore} on ${back})`);
      }
    });
  }
});

test('the browser shell shows no window buttons and no Ctrl N, which the browser keeps for itself', async () => {
  await layoutJourney({}, async page => {
    assert.equal(await page.locator('#win').isVisible(), false);
    assert.equal(await page.locator('#btnNew kbd').isVisible(), false);
    assert.equal(await page.locator('#btnFolder kbd').isVisible(), true, 'the other hints stay');
    await page.keyboard.press('F1');
    await page.locator('#help[open]').waitFor();
    const shown = await page.locator('#help tr:visible kbd').allTextContents();
    assert.ok(shown.includes('Strg O') && !shown.includes('Strg N'), shown.join(', '));
  });
});
