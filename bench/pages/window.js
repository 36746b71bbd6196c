'use strict';
// The window in chromium through the browser shell, against the fake model server.
//   1. Opening a stored session of 2,000 items: from the OpenSession call to the
//      painted view. Goal: under 500 ms.
//   2. Streaming a 30 KB answer in small chunks at full speed: the longest task on
//      the page's main thread (goal: none over 50 ms), and how late key presses in
//      the composer are handled meanwhile.
// Run after a build: node bench/pages/window.js

const fs = require('node:fs');
const path = require('node:path');
const { FakeModel, Varnix, launchBrowser, openPage, tempDir } = require('../../tests/e2e/harness.js');

var ROUNDS = 500; // four items each: question, thought, tool call, answer

function storedSession(folder) {
  const messages = [];
  for (let i = 0; i < ROUNDS; i++) {
    messages.push({ role: 'user', content: `Frage ${i}: Was macht die Funktion step${i} in src/app${i % 7}.js?` });
    messages.push({
      role: 'assistant', content: '', thought: `Ich sehe mir zuerst die Datei src/app${i % 7}.js an. `.repeat(4), thought_sec: 3,
      tool_calls: [{ id: `c${i}`, type: 'function', function: { name: 'edit_file',
        arguments: JSON.stringify({ path: `src/app${i % 7}.js`, old_text: `const a${i} = 1;\n`.repeat(6), new_text: `const a${i} = 2;\n`.repeat(6) }) } }],
    });
    messages.push({ role: 'tool', tool_call_id: `c${i}`, content: `src/app${i % 7}.js geändert (6 Zeilen).` });
    messages.push({ role: 'assistant', content: `Die Funktion **step${i}** rechnet den Wert neu aus:\n\n` +
      '```js\n' + `function step${i}(x) {\n  return compute(x, ${i}); // Schritt\n}\n` + '```\n\n' +
      `- liest die Eingabe\n- ruft \`compute\` auf\n- gibt das Ergebnis zurück\n\nMehr dazu steht in [der Anleitung](https://example.com/${i}).` });
  }
  return { id: '20261217-060000-000001', folder, title: 'Lange Sitzung', updated: new Date().toISOString(), mode: 'fragen', messages };
}

async function openStored(browser, model) {
  const app = await Varnix.start(model, { project: false });
  try {
    const sessions = path.join(app.home, 'config', 'varnix', 'sessions');
    fs.mkdirSync(sessions, { recursive: true });
    const stored = storedSession(app.folder);
    fs.writeFileSync(path.join(sessions, stored.id + '.json'), JSON.stringify(stored));
    const page = await openPage(browser, app);
    const show = await page.evaluateHandle(() => import(new URL('show.js', document.querySelector('script[type="module"]').src).href));
    const runs = [];
    for (let i = 0; i < 5; i++) {
      // Forget the view so that every run draws the whole session.
      const ms = await page.evaluate(async ([{ views }, { call }, sid]) => {
        views.delete(sid);
        const long = [];
        const observer = new PerformanceObserver(list => list.getEntries().forEach(e => long.push(e.duration)));
        observer.observe({ type: 'longtask' });
        const start = performance.now();
        const v = await call(backend.App.OpenSession(sid), true);
        await new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const painted = performance.now() - start;
        // The older items follow in small tasks; wait until they are all there.
        let count = -1;
        while (count !== v.chat.children.length) {
          count = v.chat.children.length;
          await new Promise(resolve => setTimeout(resolve, 100));
        }
        const complete = performance.now() - start - 100;
        observer.disconnect();
        await call(backend.App.Home(), true);
        return { ms: painted, complete, nodes: count, longest: long.length ? Math.max(...long) : 0 };
      }, [page.view, show, stored.id]);
      runs.push(ms);
    }
    await page.context().close();
    return runs;
  } finally {
    await app.stop();
  }
}

async function streamAnswer(browser, model) {
  const app = await Varnix.start(model);
  try {
    const page = await openPage(browser, app);
    const line = 'Ein Satz mit **fett**, `code` und einem [Link](https://example.com). ';
    const pieces = [];
    let size = 0;
    for (let i = 0; size < 30000; i++) {
      const piece = i % 40 === 39 ? '\n\n```js\nconst x = 1;\n```\n\n' : line.slice(0, 8) + line.slice(8);
      pieces.push(piece.slice(0, 12), piece.slice(12));
      size += piece.length;
    }
    await model.reply({ stream: [{ start: true }, ...pieces.map(text => ({ text })), { finish: 'stop' }] });
    await page.evaluate(() => {
      window.longTasks = [];
      new PerformanceObserver(list => {
        for (const e of list.getEntries()) window.longTasks.push(e.duration);
      }).observe({ type: 'longtask' });
      window.keyDelays = [];
      document.addEventListener('keydown', e => window.keyDelays.push(performance.now() - e.timeStamp), true);
    });
    const start = Date.now();
    await page.locator('#input').fill('Schreib viel');
    await page.locator('#input').press('Enter');
    // Typing goes on in the composer while the answer streams in.
    while (await page.evaluate(({ cur }) => cur.state.busy, page.view)) await page.keyboard.press('a');
    const ms = Date.now() - start;
    const result = await page.evaluate(() => ({
      longTasks: window.longTasks, keyDelays: window.keyDelays, chars: document.querySelector('.chat .answer').textContent.length,
    }));
    await page.context().close();
    return { ...result, ms, bytes: pieces.join('').length, chunks: pieces.length };
  } finally {
    await app.stop();
  }
}

async function main() {
  const browser = await launchBrowser();
  const model = await FakeModel.start(tempDir('varnix-bench-'));
  try {
    const runs = await openStored(browser, model);
    const times = runs.map(r => r.ms).sort((a, b) => a - b);
    const whole = runs.map(r => r.complete).sort((a, b) => a - b);
    console.log(`open a stored session of ${ROUNDS * 4} items: painted after median ${times[2].toFixed(0)} ms, ` +
      `worst ${times[4].toFixed(0)} ms (goal < 500 ms); all ${runs[0].nodes} nodes drawn after median ` +
      `${whole[2].toFixed(0)} ms, longest task ${Math.max(...runs.map(r => r.longest)).toFixed(0)} ms`);
    const s = await streamAnswer(browser, model);
    const longest = s.longTasks.length ? Math.max(...s.longTasks) : 0;
    const keys = s.keyDelays.slice().sort((a, b) => a - b);
    console.log(`stream ${s.bytes} bytes in ${s.chunks} chunks: ${s.ms} ms, ${s.longTasks.length} long tasks, ` +
      `longest ${longest.toFixed(0)} ms (goal: none over 50 ms); ${keys.length} key presses, ` +
      `median delay ${(keys[keys.length >> 1] || 0).toFixed(1)} ms, worst ${(keys.at(-1) || 0).toFixed(1)} ms`);
  } finally {
    await browser.close();
    await model.stop();
  }
}

main().catch(err => {
  console.error(err);
  process.exit(1);
});
