'use strict';
// The window's start in chromium through the browser shell: from navigating to
// the page until its composer is on screen in the page's language, ready for
// typing, and until the session's snapshot is drawn; both for a German and an
// English setting in a German browser. Text typed at the first moment must
// still be there after the snapshot, and the page must not load twice. Beside
// it, as the baseline of the same run, the shell's small start page (one
// script, no modules) painted. Goal: composer usable in under 300 ms.
// Run after a build: node bench/pages/load.js

const { FakeModel, Varnix, launchBrowser, tempDir } = require('../../tests/e2e/harness.js');

const RUNS = 5;

// Notes in the page, from its first moment, when it painted and when its
// static texts took its language.
function watchStart() {
  window.benchStart = { paint: 0, translated: 0 };
  new PerformanceObserver(list => {
    for (const e of list.getEntries()) if (e.name === 'first-contentful-paint') window.benchStart.paint = e.startTime;
  }).observe({ type: 'paint', buffered: true });
  const done = () => {
    const given = document.documentElement.getAttribute('data-lang');
    if (!window.benchStart.translated && (!given || given === 'de' || document.documentElement.lang === given)) {
      window.benchStart.translated = performance.now();
    }
  };
  new MutationObserver(done).observe(document, { attributes: true, subtree: true, attributeFilter: ['lang'], childList: true });
}

async function loadOnce(browser, app, url, ready) {
  const context = await browser.newContext({ locale: 'de-AT', viewport: { width: 1280, height: 820 } });
  await context.addInitScript(watchStart);
  const page = await context.newPage();
  let loads = 0;
  page.on('load', () => loads++);
  await page.goto(url, { waitUntil: 'commit' });
  let typed = '';
  if (ready) {
    // Typing as soon as the field is there: the snapshot must not wipe it.
    await page.locator('#input').waitFor({ state: 'visible' });
    await page.waitForFunction(() => window.benchStart.paint > 0, null, { polling: 'raf' });
    await page.locator('#input').pressSequentially('Hallo', { delay: 0 });
    typed = 'Hallo';
    await page.waitForFunction(() => document.querySelector('#scroll > .chat'), null, { polling: 'raf' });
  }
  await page.waitForFunction(() => window.benchStart.paint > 0 && window.benchStart.translated > 0, null, { polling: 'raf' });
  const shown = ready ? await page.evaluate(() => performance.now()) : 0;
  const r = await page.evaluate(() => ({ ...window.benchStart, text: document.querySelector('#input') && document.querySelector('#input').value }));
  await page.waitForLoadState('load');
  await context.close();
  return { usable: Math.max(r.paint, r.translated), shown, kept: r.text === typed, loads };
}

function figures(runs, key) {
  const v = runs.map(r => r[key]).sort((a, b) => a - b);
  return `median ${v[RUNS >> 1].toFixed(0)} ms, worst ${v[RUNS - 1].toFixed(0)} ms`;
}

async function main() {
  const browser = await launchBrowser();
  const model = await FakeModel.start(tempDir('varnix-bench-'));
  try {
    for (const lang of ['de', 'en']) {
      const app = await Varnix.start(model, { lang });
      try {
        const runs = [];
        const base = [];
        for (let i = 0; i < RUNS; i++) {
          runs.push(await loadOnce(browser, app, app.address, true));
          base.push(await loadOnce(browser, app, new URL('/launch', app.address).href, false));
        }
        const median = key => runs.map(r => r[key]).sort((a, b) => a - b)[RUNS >> 1];
        const baseline = base.map(r => r.usable).sort((a, b) => a - b)[RUNS >> 1];
        console.log(`setting ${lang}, browser de-AT: composer usable ${figures(runs, 'usable')} (goal < 300 ms), ` +
          `${(median('usable') / baseline).toFixed(1)} times the start page's paint (${baseline.toFixed(0)} ms); ` +
          `snapshot drawn ${figures(runs, 'shown')}; typed text kept in ${runs.filter(r => r.kept).length} of ${RUNS}, ` +
          `page loaded twice in ${runs.filter(r => r.loads > 1).length} of ${RUNS}`);
      } finally {
        await app.stop();
      }
    }
  } finally {
    await browser.close();
    await model.stop();
  }
}

main().catch(err => {
  console.error(err);
  process.exit(1);
});
