'use strict';
// The side panel in chromium through the browser shell, with 1,000 changed
// files: opening the changes tab (rows, then line counts in small tasks) and the
// files tab (a folder of 1,000 files, all marked as changed). Goal: no
// main-thread task over 50 ms while a tab opens.
// Run after a build: node bench/pages/panel.js

const fs = require('node:fs');
const path = require('node:path');
const { FakeModel, Varnix, launchBrowser, openPage, tempDir } = require('../../tests/e2e/harness.js');

const FILES = 1000;
const LINES = 150;

function source(i, changed) {
  const out = [];
  for (let l = 0; l < LINES; l++) {
    const value = changed && l % 37 === 5 ? l * 2 : l;
    out.push(`export const value${i}_${l} = compute(${value}, "item ${l}"); // line ${l}`);
  }
  return out.join('\n') + '\n';
}

// Opens a tab and collects every task of the page until the tab is complete.
async function openTab(page, tab, complete) {
  return page.evaluate(async ({ tab, complete }) => {
    // Long tasks are reported after they end: one of the set-up may arrive here.
    const long = [];
    const start = performance.now();
    const observer = new PerformanceObserver(list => list.getEntries().forEach(e => {
      if (e.startTime >= start) long.push(e.duration);
    }));
    observer.observe({ type: 'longtask' });
    const button = document.querySelector(`#panelTabs [data-tab="${tab}"]`);
    button.click();
    const first = performance.now() - start;
    while (!document.querySelector(complete)) await new Promise(resolve => setTimeout(resolve, 5));
    await new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const all = performance.now() - start;
    await new Promise(resolve => setTimeout(resolve, 100));
    observer.disconnect();
    button.click();
    return { first, all, long };
  }, { tab, complete });
}

async function main() {
  const browser = await launchBrowser();
  const model = await FakeModel.start(tempDir('varnix-bench-'));
  const app = await Varnix.start(model);
  try {
    const src = path.join(app.folder, 'src');
    fs.mkdirSync(src);
    const changes = [];
    for (let i = 0; i < FILES; i++) {
      const name = `modul${String(i).padStart(4, '0')}.js`;
      fs.writeFileSync(path.join(src, name), source(i, true));
      changes.push({ path: 'src/' + name, status: i % 10 === 0 ? 'neu' : 'geändert', old: i % 10 === 0 ? '' : source(i, false),
        new: source(i, true), hidden: '' });
    }
    const page = await openPage(browser, app);
    await page.evaluate(list => { window.benchChanges = list; }, changes);
    await page.waitForTimeout(500);
    const results = { changes: [], files: [] };
    for (let run = 0; run < 5; run++) {
      // Fresh line counts each run: the cache would hide the work.
      await page.evaluate(({ cur }) => {
        cur.changed = window.benchChanges;
        cur.stats.clear();
        cur.openDirs = new Set(['src']);
      }, page.view);
      results.changes.push(await openTab(page, 'changes', '[data-pane="changes"] .csum .dstat'));
      results.files.push(await openTab(page, 'files', '[data-pane="files"] details.tdir .tfile'));
    }
    await page.context().close();
    for (const [tab, runs] of Object.entries(results)) {
      const first = runs.map(r => r.first).sort((a, b) => a - b);
      const all = runs.map(r => r.all).sort((a, b) => a - b);
      const long = runs.flatMap(r => r.long);
      console.log(`${tab} tab with ${FILES} changed files: opening task median ${first[2].toFixed(1)} ms, ` +
        `complete after median ${all[2].toFixed(0)} ms; ${long.length} tasks over 50 ms` +
        (long.length ? `, longest ${Math.max(...long).toFixed(0)} ms` : '') + ' (goal: none)');
    }
  } finally {
    await app.stop();
    await browser.close();
    await model.stop();
  }
}

main().catch(err => {
  console.error(err);
  process.exit(1);
});
