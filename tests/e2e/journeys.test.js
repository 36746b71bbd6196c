'use strict';
// Journeys through the real window pages, the real program in its browser
// shell and the fake model server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { FakeModel, Varnix, launchBrowser, openPage, reply } = require('./harness.js');

const SHOTS = process.env.VARNIX_E2E_SHOTS || '';
let browser;
let model;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

// A fresh model server, program and page per journey.
async function journey(options, body) {
  model = await FakeModel.start(fs.mkdtempSync(path.join(os.tmpdir(), 'varnix-fake-')));
  const app = await Varnix.start(model, options);
  const page = await openPage(browser, app, options);
  try {
    await body(page, app);
    assert.deepEqual(page.errors, [], 'no script errors on the page');
    assert.deepEqual(await page.locator('.note.bad').allTextContents(), [], 'no error notes in the chat');
  } finally {
    await page.context().close();
    await app.stop();
    await model.stop();
  }
}

async function send(page, text) {
  await page.locator('#input').fill(text);
  await page.locator('#input').press('Enter');
}

async function idle(page) {
  await page.waitForFunction(view => view.cur && !view.cur.state.busy, page.view, { timeout: 15000 });
}

function toolMessages(request) {
  return request.json.messages.filter(m => m.role === 'tool').map(m => String(m.content));
}

async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png') });
}

test('a streamed answer with a thought and a tool card', async () => {
  await journey({}, async (page, app) => {
    await model.reply(
      { stream: [{ start: true }, { reasoning: 'Ich lese zuerst die Datei.', member: 'reasoning' },
        { tool: { index: 0, id: 'call_r', name: 'read_file', arguments: '{"path":"index.html"}' } }, { finish: 'tool_calls' }] },
      reply.chunks(['Die Datei ', 'enthält eine **Überschrift**', ' mit `Hallo`.\n\n', '- eins\n- zwei\n'], 20),
    );
    await send(page, 'Was steht in index.html?');
    await page.locator('.answer li').nth(1).waitFor();
    await idle(page);
    const thought = page.locator('.chat .thought');
    await assert.doesNotReject(thought.waitFor());
    assert.match(await thought.locator('summary').textContent(), /nachgedacht/);
    const card = page.locator('.chat .tool');
    assert.equal(await card.count(), 1);
    assert.equal(await card.locator('.tag').textContent(), 'fertig');
    assert.equal(await card.locator('.toolbody').count(), 0, 'the body waits until the card opens');
    await card.locator('summary').click();
    assert.match(await card.locator('.result').textContent(), /Hallo/);
    assert.equal(await page.locator('.answer strong').textContent(), 'Überschrift');
    assert.equal(await page.locator('.answer code').first().textContent(), 'Hallo');
    const requests = await model.requests();
    assert.match(toolMessages(requests.at(-1)).join('\n'), /<h1>Hallo<\/h1>/);
    await shot(page, 'stream-light-de');
  });
});

test('permission cards: every button answers, and a refusal reaches the model', async () => {
  await journey({}, async (page, app) => {
    const perm = page.locator('.chat .perm');
    const steps = [
      // tool, arguments, button, what the model then reads in the tool result
      ['write_file', { path: 'a.txt', content: 'eins\n' }, 'Erlauben', /a\.txt/],
      ['run_command', { command: 'echo gleich' }, 'Diesen Befehl immer', /gleich/],
      ['run_command', { command: 'echo immer' }, 'Alle Befehle erlauben', /immer/],
    ];
    for (const [tool, args, label, seen] of steps) {
      await model.reply(reply.tool(tool, args), reply.text('Erledigt.'));
      await send(page, `Bitte ${tool}`);
      await perm.waitFor();
      if (label === 'Erlauben') await shot(page, 'perm-light-de');
      await perm.getByRole('button', { name: label, exact: true }).click();
      await idle(page);
      assert.equal(await perm.count(), 0);
      assert.match(toolMessages((await model.requests()).at(-1)).at(-1), seen);
    }
    assert.equal(fs.readFileSync(path.join(app.folder, 'a.txt'), 'utf8'), 'eins\n');

    await model.reply(reply.tool('delete_file', { path: 'a.txt' }), reply.text('Dann nicht.'));
    await send(page, 'Lösch a.txt');
    await perm.waitFor();
    await perm.locator('.permhint').fill('Lass die Datei bitte stehen');
    await perm.getByRole('button', { name: 'Ablehnen', exact: true }).click();
    await idle(page);
    assert.ok(fs.existsSync(path.join(app.folder, 'a.txt')));
    assert.match(toolMessages((await model.requests()).at(-1)).at(-1), /Lass die Datei bitte stehen/);

    await model.reply(reply.tool('write_file', { path: 'b.txt', content: 'zwei\n' }), reply.text('Erledigt.'));
    await send(page, 'Bitte b.txt');
    await perm.waitFor();
    await perm.getByRole('button', { name: 'Alle Änderungen erlauben', exact: true }).click();
    await idle(page);
    assert.equal(fs.readFileSync(path.join(app.folder, 'b.txt'), 'utf8'), 'zwei\n');
    // Granted for the session: no further question.
    await model.reply(reply.tool('write_file', { path: 'c.txt', content: 'drei\n' }), reply.text('Ohne Frage.'));
    await send(page, 'Noch eine Datei');
    await idle(page);
    assert.equal(fs.readFileSync(path.join(app.folder, 'c.txt'), 'utf8'), 'drei\n');
  });
});

test('a question card with several questions', async () => {
  await journey({}, async page => {
    const questions = [
      { text: 'Welche Farbe?', options: ['Rot', 'Blau'] },
      { text: 'Welche Extras?', options: ['Menü', 'Suche'], multi: true },
    ];
    await model.reply(reply.tool('ask_user', { questions }), reply.text('Danke für die Antworten.'));
    await send(page, 'Bau mir eine Seite');
    const card = page.locator('.chat .perm.question');
    await card.waitFor();
    assert.equal(await card.locator('.permtitle').textContent(), 'Kurz gefragt, bevor es weitergeht');
    await shot(page, 'question-light-de');
    await card.getByRole('button', { name: 'Antworten' }).click();
    assert.equal(await card.locator('.qnone').textContent(), 'Noch nichts ausgewählt.');
    await card.getByText('Blau', { exact: true }).click();
    await card.locator('.qfree').nth(1).fill('Kontaktformular');
    await card.getByText('Suche', { exact: true }).click();
    await card.getByRole('button', { name: 'Antworten' }).click();
    await idle(page);
    const result = toolMessages((await model.requests()).at(-1)).at(-1);
    assert.match(result, /Blau/);
    assert.match(result, /Suche, Kontaktformular/);
    assert.match(await page.locator('.chat .tool .toolsum').textContent(), /Blau/);
  });
});

test('Escape stops a streaming answer', async () => {
  await journey({}, async page => {
    const pieces = Array.from({ length: 60 }, (_, i) => `Wort${i} `);
    await model.reply(reply.chunks(pieces, 150));
    await send(page, 'Erzähl lange');
    await page.locator('.chat .answer').waitFor();
    assert.equal(await page.locator('#btnStop').isVisible(), true);
    await page.keyboard.press('Escape');
    await page.locator('.chat .note', { hasText: 'Gestoppt.' }).waitFor();
    await idle(page);
    assert.equal(await page.locator('#btnStop').isVisible(), false);
    assert.doesNotMatch(await page.locator('.chat .answer').textContent(), /Wort59/);
  });
});

test('a session streams on in the background and shows its whole stream when opened again', async () => {
  await journey({}, async page => {
    const pieces = Array.from({ length: 25 }, (_, i) => `Teil${i} `);
    await model.reply(reply.chunks(pieces, 80));
    await send(page, 'Erste Sitzung, lange Antwort');
    await page.locator('.chat .answer').waitFor();
    const first = await page.evaluate(({ cur }) => cur.sid, page.view);
    await page.keyboard.press('Control+n');
    await page.waitForFunction(([{ cur }, sid]) => cur.sid && cur.sid !== sid, [page.view, first]);
    assert.match(await page.locator('#scroll').textContent(), /Was schmieden wir heute\?/);
    const row = page.locator('#sessions .srow', { hasText: 'Erste Sitzung' });
    await row.waitFor();
    await page.waitForFunction(([{ views }, sid]) => !views.get(sid).state.busy, [page.view, first], { timeout: 15000 });
    await row.locator('.sopen').click();
    await page.waitForFunction(([{ cur }, sid]) => cur.sid === sid, [page.view, first]);
    const text = await page.locator('.chat .answer').textContent();
    assert.equal(text.trim(), pieces.join('').trim());
  });
});

test('the session list: search, rename and delete', async () => {
  await journey({}, async page => {
    for (const words of ['Äpfel zählen', 'Birnen schälen']) {
      await model.reply(reply.text('Gut.'));
      await send(page, words);
      await idle(page);
      await page.keyboard.press('Control+n');
      await page.waitForFunction(({ cur }) => cur.state.items === null || cur.chat.querySelector('.start'), page.view);
    }
    const rows = page.locator('#sessions .srow');
    await page.locator('#sessions .srow', { hasText: 'Birnen' }).waitFor();
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
    await page.keyboard.type('Birnen');
    await page.waitForFunction(() => document.querySelectorAll('#sessions .srow').length === 1);
    assert.match(await rows.first().textContent(), /Birnen/);
    await page.locator('#find').fill('');
    await page.waitForFunction(() => document.querySelectorAll('#sessions .srow').length >= 2);

    const apples = page.locator('#sessions .srow', { hasText: 'Äpfel' });
    await apples.hover();
    await apples.getByRole('button', { name: 'Umbenennen' }).click();
    const field = page.locator('#rename .dlgname');
    assert.match(await field.inputValue(), /Äpfel/);
    await field.fill('Obstkorb');
    await page.locator('#rename .dlgok').click();
    await page.locator('#sessions .srow', { hasText: 'Obstkorb' }).waitFor();

    const pears = page.locator('#sessions .srow', { hasText: 'Birnen' });
    await pears.hover();
    await pears.getByRole('button', { name: 'Löschen' }).click();
    assert.equal(await page.locator('#confirm .dlgtitle').textContent(), 'Sitzung löschen?');
    assert.match(await page.locator('#confirm .dlgtext').textContent(), /^„Birnen schälen“ und ihre Sicherungen werden gelöscht\./);
    await page.locator('#confirm .dlgcancel').click();
    assert.equal(await pears.count(), 1, 'cancelling keeps the session');
    await pears.hover();
    await pears.getByRole('button', { name: 'Löschen' }).click();
    await page.locator('#confirm .dlgok').click();
    await page.waitForFunction(() => !document.querySelector('#sessions').textContent.includes('Birnen'));
    assert.equal(await page.locator('#sessions .srow', { hasText: 'Obstkorb' }).count(), 1);
  });
});

test('keyboard shortcuts', async () => {
  await journey({}, async page => {
    const pressed = () => page.evaluate(() => document.querySelector('#areas [aria-pressed="true"]').dataset.area);
    assert.equal(await pressed(), 'schmiede');
    await page.keyboard.press('Control+m');
    await page.waitForFunction(({ cur }) => cur.state.mode === 'auto', page.view);
    assert.equal(await page.locator('#btnMode').textContent(), 'Dateien automatisch');
    await page.keyboard.press('Control+m');
    await page.keyboard.press('Control+m');
    await page.waitForFunction(({ cur }) => cur.state.mode === 'fragen', page.view);
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
    await page.keyboard.press('Control+l');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
    await page.keyboard.press('Control+b');
    await page.waitForFunction(({ cur }) => cur.state.chat, page.view);
    assert.equal(await pressed(), 'chat');
    assert.match(await page.locator('#scroll').textContent(), /Was beschäftigt dich\?/);
    assert.equal(await page.locator('#btnNew span').textContent(), 'Neuer Chat');
    await page.keyboard.press('Control+m');
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(({ cur }) => cur.state.chat, page.view), true, 'no modes in the chat area');
    await page.keyboard.press('Control+b');
    await page.waitForFunction(({ cur }) => !cur.state.chat, page.view);
    assert.equal(await pressed(), 'schmiede');

    // Ctrl O asks for a folder; while that dialog shows, the page's shortcuts rest.
    const sid = await page.evaluate(({ cur }) => cur.sid, page.view);
    await page.keyboard.press('Control+o');
    await page.locator('#shellDialog').waitFor();
    await page.keyboard.press('Control+b');
    await page.locator('#shellCancel').click();
    await page.locator('#shellDialog').waitFor({ state: 'detached' });
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(({ cur }) => cur.sid, page.view), sid, 'cancelling keeps the session');
    assert.equal(await pressed(), 'schmiede');

    // Menus: the opener toggles, arrows move, Escape closes and gives the focus back.
    await page.locator('#btnMode').click();
    assert.equal(await page.locator('#modes').isVisible(), true);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.mode), 'fragen');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.mode), 'auto');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.mode), 'plan');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#modes').isVisible(), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btnMode');
  });
});

test('the plan and the context meter', async () => {
  // Without automatic continuation, so that the turn ends with steps open.
  await journey({ extra: { auto: false } }, async page => {
    const items = [{ text: 'Datei lesen', status: 'fertig' }, { text: 'Seite bauen', status: 'aktiv' },
      { text: 'Prüfen', status: 'offen' }];
    await model.reply(reply.tool('update_plan', { items }),
      { stream: [{ start: true }, { text: 'Plan steht.' }, { finish: 'stop' }, { usage: { prompt: 3000, completion: 20, per_second: 50 } }] });
    await send(page, 'Mach einen Plan');
    await idle(page);
    assert.equal(await page.locator('.chat .note.bad').count(), 0);
    const plan = page.locator('#plan');
    await plan.waitFor();
    assert.equal(await plan.locator('.planstep').textContent(), 'Seite bauen');
    assert.equal(await plan.locator('.plancount').textContent(), '1 von 3');
    await plan.locator('summary').click();
    assert.deepEqual(await plan.locator('li').allTextContents(), ['Datei lesen fertig', 'Seite bauen läuft', 'Prüfen']);
    const meter = page.locator('#context');
    await meter.waitFor();
    assert.match(await meter.textContent(), /^Gedächtnis \d+ %$/);
    assert.match(await meter.getAttribute('title'), /^Etwa [\d\s.]+ von [\d\s.]+ Tokens belegt\./);
    await shot(page, 'plan-light-de');
  });
});

const THEMES = [
  // setting, the browser's scheme, the page background, interface language
  ['hell', 'dark', 'rgb(255, 255, 255)', 'de'],
  ['dunkel', 'light', 'rgb(27, 27, 26)', 'de'],
  ['', 'dark', 'rgb(27, 27, 26)', 'en'],
  ['', 'light', 'rgb(255, 255, 255)', 'en'],
];

test('light and dark, German and English', async () => {
  for (const [theme, colorScheme, background, lang] of THEMES) {
    await journey({ theme, colorScheme, lang, locale: lang === 'en' ? 'en-GB' : 'de-AT' }, async page => {
      await page.waitForFunction(want => document.documentElement.lang === want, lang);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme || 'system');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), background);
      const heading = await page.locator('.start h1').textContent();
      assert.equal(heading, lang === 'en' ? 'What are we forging today?' : 'Was schmieden wir heute?');
      await model.reply(reply.tool('write_file', { path: 'seite.html', content: '<h1>Hallo</h1>\n<p>Welt</p>\n' }),
        reply.text('Die Seite ist fertig:\n\n```html\n<h1>Hallo</h1>\n```\n'));
      await send(page, lang === 'en' ? 'Build a page' : 'Bau eine Seite');
      const perm = page.locator('.chat .perm');
      await perm.waitFor();
      const dark = background !== 'rgb(255, 255, 255)';
      await shot(page, `perm-${dark ? 'dark' : 'light'}-${lang}`);
      await perm.locator('button.primary').click();
      await idle(page);
      await page.locator('.chat .tool summary').click();
      await shot(page, `answer-${dark ? 'dark' : 'light'}-${lang}`);
    });
  }
});

test('hostile model output never becomes markup', async () => {
  await journey({}, async (page, app) => {
    const evil = '<img src=x onerror="window.hit=1"><script>window.hit=2</script>';
    await model.reply(
      reply.tool('write_file', { path: `<svg onload=window.hit=3>.html`, content: evil }),
      reply.chunks([evil, ' [klick](javascript:window.hit=4) ', '<a href="javascript:window.hit=5">x</a>', '\n\n```html\n', evil, '\n```\n']),
    );
    await send(page, `<b onmouseover="window.hit=6">Titel</b> ${evil}`);
    const perm = page.locator('.chat .perm');
    await perm.waitFor();
    assert.match(await perm.textContent(), /<svg onload=window\.hit=3>\.html|<img src=x/);
    await perm.getByRole('button', { name: 'Ablehnen', exact: true }).click();
    await idle(page);
    await page.locator('.chat .tool summary').click();
    await page.locator('#sessions .srow').first().waitFor();
    await page.locator('#sessions .srow').first().hover();
    await page.locator('.chat .answer').hover();
    const found = await page.evaluate(() => ({
      hit: window.hit,
      injected: document.querySelectorAll('#app script, #app [onerror], #app [onload], #app [onmouseover], #app svg:not(:has(use)):not([viewBox])').length,
      links: [...document.querySelectorAll('#scroll a')].map(a => a.getAttribute('href')),
      shown: document.querySelector('.chat .answer').textContent,
      list: document.querySelector('#sessions').textContent,
    }));
    assert.equal(found.hit, undefined);
    assert.equal(found.injected, 0);
    assert.deepEqual(found.links.filter(h => !/^https?:/.test(h)), []);
    assert.match(found.shown, /<script>window\.hit=2<\/script>/);
    assert.match(found.list, /<b onmouseover/);
  });
});
