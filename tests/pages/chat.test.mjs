import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { baseState, withPage } from './page.mjs';
import { PAGES, freshImporter, loadModules, source } from './support.mjs';

const chat = page => page.$('scroll').querySelector('.chat');

test('streamed text and thoughts: blank openers, redraw, thought titles, progress', async () => {
  await withPage({}, async page => {
    const ev = (name, extra) => page.emit(name, { sid: 's1', ...extra });
    ev('text', { text: '  \n' });
    ev('thought', { text: ' ' });
    assert.equal(chat(page).querySelectorAll('.answer, .thought').length, 0, 'blank first chunks add nothing');

    ev('progress', { text: 'Liest Dateien', tokens: 0 });
    assert.match(chat(page).lastElementChild.textContent, /Liest Dateien …/);
    ev('progress', { text: 'Denkt nach', tokens: 0 });
    assert.equal(chat(page).querySelector('.busy'), null, '"Denkt nach" hides the busy line');

    ev('thought', { text: 'Ich überlege' });
    const thought = chat(page).querySelector('.thought');
    assert.ok(thought.open);
    assert.match(thought.querySelector('summary').textContent, /Denkt nach …/);
    ev('text', { text: '**fett** und ' });
    ev('text', { text: '`code`' });
    assert.equal(thought.open, false, 'a finished thought closes');
    assert.match(thought.querySelector('summary').textContent, /Hat kurz nachgedacht/);
    await page.tick(80);
    const answer = chat(page).querySelector('.answer');
    assert.equal(answer.querySelector('strong').textContent, 'fett');
    assert.equal(answer.querySelector('code').textContent, 'code');

    page.emit('text', { sid: 'unknown', text: 'fremd' });
    assert.doesNotMatch(page.$('scroll').textContent, /fremd/, 'events of sessions without a view are ignored');

    ev('discard', {});
    assert.equal(chat(page).querySelector('.answer'), null);
    assert.ok(chat(page).lastElementChild.classList.contains('busy'));
  });
});

test('a drawn thought shows its stored seconds', async () => {
  const items = [
    { type: 'user', text: 'Frage', turn: 1 },
    { type: 'thought', text: 'lange', seconds: 7 },
    { type: 'thought', text: 'kurz', seconds: 1 },
    { type: 'text', text: 'Antwort' },
  ];
  await withPage({ state: baseState({ items, title: 'T' }) }, async page => {
    const titles = [...chat(page).querySelectorAll('.thought summary')].map(s => s.textContent);
    assert.deepEqual(titles, ['Hat 7 Sekunden nachgedacht', 'Hat kurz nachgedacht']);
  });
});

test('tool cards build their body only when opened and keep a user-opened card open', async () => {
  await withPage({}, async page => {
    const ev = (name, extra) => page.emit(name, { sid: 's1', ...extra });
    const args = JSON.stringify({ path: 'a.js', old_text: 'let a = 1;\n', new_text: 'let a = 2;\n' });
    ev('toolStart', { id: 't1', name: 'edit_file', label: 'Ändert Datei', summary: 'a.js', args });
    const card = chat(page).querySelector('.tool');
    assert.equal(card.querySelector('.toolbody'), null);
    assert.equal(card.querySelector('.tag').textContent, 'läuft');
    card.querySelector('summary').click();
    card.open = true;
    card.dispatchEvent(new page.window.Event('toggle'));
    assert.equal(card.querySelectorAll('.drow.del').length, 1);
    assert.equal(card.querySelectorAll('.drow.add').length, 1);
    ev('toolEnd', { id: 't1', result: 'Datei geändert.', failed: false, images: null });
    assert.ok(card.open, 'the user opened it');
    assert.equal(card.querySelector('.tag').textContent, 'fertig');
    assert.equal(card.querySelector('.result').textContent, 'Datei geändert.');

    ev('toolStart', { id: 't2', name: 'run_command', label: 'Befehl', summary: 'ls', args: '{"command":"ls"}' });
    for (let i = 0; i < 450; i++) ev('toolOutput', { id: 't2', text: `zeile ${i}\n` });
    const live = chat(page).querySelectorAll('.tool')[1].querySelector('.live');
    assert.match(live.textContent, /^zeile 50\n/, 'only the last 400 chunks stay');
    ev('toolEnd', { id: 't2', result: 'x', failed: true, images: ['data:image/png;base64,AAAA', 'javascript:alert(1)'] });
    const second = chat(page).querySelectorAll('.tool')[1];
    assert.equal(second.open, false);
    assert.ok(second.classList.contains('fail'));
    assert.equal(second.querySelector('.live'), null);
    assert.equal(chat(page).querySelectorAll('img.shot').length, 1, 'only data pictures follow the card');

    ev('toolStart', { id: 't3', name: 'ask_user', label: 'Fragt', summary: 'Farbe?', args: '{}' });
    ev('toolEnd', { id: 't3', result: 'Antworten:\n  Farbe: rot\n  Größe: groß\nfertig', failed: false });
    assert.equal(chat(page).querySelectorAll('.tool')[2].querySelector('.toolsum').textContent, 'Farbe: rot · Größe: groß');
  });
});

test('a permission card says where a link leads the change, as text', async () => {
  await withPage({}, async page => {
    page.emit('perm', {
      sid: 's1', id: 'p', title: 'Datei überschreiben: g/config (1 Zeilen)', kind: 'write', path: 'g/config',
      old: '', new: 'x', noAlways: true,
      redirects: [{ path: 'g/config', landed: '.git/config' }, { path: 'h/<b>x</b>', landed: 'src/<b>x</b>' }],
    });
    const shown = [...chat(page).querySelectorAll('.perm .permlink')];
    assert.deepEqual(shown.map(p => p.textContent),
      ['Verknüpfung: g/config → .git/config', 'Verknüpfung: h/<b>x</b> → src/<b>x</b>']);
    assert.equal(chat(page).querySelector('.perm b'), null, 'names are text, never markup');
    chat(page).querySelector('.perm').remove();

    page.emit('perm', {
      sid: 's1', id: 'p2', title: 'Neue Datei: a.txt (1 Zeilen)', kind: 'write', path: 'a.txt', new: 'x',
    });
    assert.equal(chat(page).querySelector('.perm .permlink'), null);
  });
});

test('permission cards offer the buttons of their kind', async () => {
  const cases = [
    [{ kind: 'command', command: 'npm test' }, ['Erlauben', 'Diesen Befehl immer', 'Alle Befehle erlauben', 'Ablehnen']],
    [{ kind: 'web', command: 'https://x.example/a', host: 'x.example' }, ['Erlauben', 'x.example immer erlauben', 'Ablehnen']],
    [{ kind: 'page' }, ['Erlauben', 'Seiten immer prüfen', 'Ablehnen']],
    [{ kind: 'plugin', new: 'code' }, ['Erlauben', 'Dieses Plugin immer', 'Ablehnen']],
    [{ kind: 'search', command: 'wetter' }, ['Erlauben', 'Websuche immer erlauben', 'Ablehnen']],
    [{ kind: 'write', old: 'a', new: 'b', path: 'x.txt' }, ['Erlauben', 'Alle Änderungen erlauben', 'Ablehnen']],
    [{ kind: 'seltsam' }, ['Erlauben', 'Alle Änderungen erlauben', 'Ablehnen']],
    [{ kind: 'command', command: 'rm', noAlways: true }, ['Erlauben', 'Ablehnen']],
  ];
  await withPage({ answers: { Answer: null } }, async page => {
    for (const [request, want] of cases) {
      page.emit('perm', { sid: 's1', id: 'p', title: 'Darf ich?', ...request });
      const card = chat(page).querySelector('.perm');
      const labels = [...card.querySelectorAll('.permacts button')].map(b => b.textContent);
      assert.deepEqual(labels, want, request.kind);
      card.remove();
    }
    page.emit('perm', { sid: 's1', id: 'p2', title: 'Datei löschen', kind: 'delete', path: 'a.txt', old: '' });
    assert.match(chat(page).querySelector('.perm').textContent, /Keine Vorschau möglich\./);
    chat(page).querySelector('.perm').remove();

    const answers = [];
    for (const [label, how] of [['Erlauben', 'ja'], ['Diesen Befehl immer', 'gleich'], ['Alle Befehle erlauben', 'immer']]) {
      page.emit('perm', { sid: 's1', id: 'c-' + how, title: 'Befehl', kind: 'command', command: 'ls' });
      const card = chat(page).querySelector('.perm');
      card.querySelector('.permhint').value = 'wird nicht mitgeschickt';
      [...card.querySelectorAll('button')].find(b => b.textContent === label).click();
      answers.push(page.called('Answer').at(-1).slice(1));
      assert.equal(chat(page).querySelector('.perm'), null, 'answering removes the card');
    }
    page.emit('perm', { sid: 's1', id: 'c-nein', title: 'Befehl', kind: 'command', command: 'ls' });
    const field = chat(page).querySelector('.permhint');
    field.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.ok(chat(page).querySelector('.perm'), 'Enter in an empty field does nothing');
    field.value = 'Nimm lieber pnpm';
    field.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    answers.push(page.called('Answer').at(-1).slice(1));
    assert.deepEqual(answers, [['c-ja', 'ja', ''], ['c-gleich', 'gleich', ''], ['c-immer', 'immer', ''],
      ['c-nein', 'nein', 'Nimm lieber pnpm']]);
  });
});

test('a question card answers only when something is chosen', async () => {
  const questions = [
    { text: 'Welche Farbe?', multi: false, options: [{ label: 'rot', text: 'warm' }, { label: 'blau', text: '' }] },
    { text: 'Welche Teile?', multi: true, options: [{ label: 'Kopf', text: '' }, { label: 'Fuß', text: '' }] },
    { text: 'Sonst noch?', multi: false, options: [] },
  ];
  await withPage({ answers: { Answer: null } }, async page => {
    page.emit('perm', { sid: 's1', id: 'q1', kind: 'question', title: '', questions });
    const card = chat(page).querySelector('.perm');
    assert.equal(card.querySelector('.permtitle').textContent, 'Kurz gefragt, bevor es weitergeht');
    assert.deepEqual([...card.querySelectorAll('legend')].map(l => l.textContent),
      ['Welche Farbe?', 'Welche Teile? (mehrere möglich)', 'Sonst noch?']);
    assert.deepEqual([...card.querySelectorAll('.qfree')].map(f => f.placeholder),
      ['Oder eigene Antwort', 'Oder eigene Antwort', 'Deine Antwort']);
    const buttons = [...card.querySelectorAll('.permacts button')];
    buttons[0].click();
    assert.equal(card.querySelector('.qnone').textContent, 'Noch nichts ausgewählt.');
    assert.equal(page.called('Answer').length, 0);

    const [red, blue] = card.querySelectorAll('fieldset')[0].querySelectorAll('input[type=radio]');
    const free = card.querySelectorAll('.qfree')[0];
    free.value = 'grün';
    red.checked = true;
    red.dispatchEvent(new page.window.Event('change'));
    assert.equal(free.value, '', 'choosing clears the own answer');
    free.value = 'lila';
    free.dispatchEvent(new page.window.Event('input'));
    assert.equal(red.checked || blue.checked, false, 'typing clears the choice');
    const [head, foot] = card.querySelectorAll('fieldset')[1].querySelectorAll('input[type=checkbox]');
    head.checked = true;
    foot.checked = true;
    card.querySelectorAll('.qfree')[1].value = '  Hand ';
    buttons[0].click();
    assert.deepEqual(page.called('Answer'), [['Answer', 'q1', 'ja', JSON.stringify(['lila', 'Kopf, Fuß, Hand', ''])]]);

    page.emit('perm', { sid: 's1', id: 'q2', kind: 'question', title: '', questions: questions.slice(0, 1) });
    const single = chat(page).querySelector('.perm');
    assert.equal(single.querySelector('.permtitle').textContent, 'Kurz gefragt');
    [...single.querySelectorAll('button')].find(b => b.textContent === 'Entscheide du').click();
    assert.deepEqual(page.called('Answer').at(-1), ['Answer', 'q2', 'nein', '']);
  });
});

test('hostile text from the model, tools and session titles stays text', async () => {
  const evil = '<img src=x onerror="window.hit=1"><script>window.hit=2</script>';
  const items = [
    { type: 'user', text: evil, turn: 1 },
    { type: 'text', text: evil + ' [x](javascript:window.hit=3)' },
    { type: 'tool', name: evil, label: evil, summary: evil, args: JSON.stringify({ path: evil, content: evil, command: evil }), result: evil },
  ];
  const list = [{ id: 's1', folder: evil, chat: false, title: evil, updated: Date.now(), project: evil, match: evil }];
  await withPage({ state: baseState({ items, title: evil }), answers: { ListSessions: list } }, async page => {
    page.emit('perm', { sid: 's1', id: 'p', kind: 'write', title: evil, path: evil, old: evil, new: evil + '2' });
    page.emit('perm', { sid: 's1', id: 'q', kind: 'question', questions: [{ text: evil, multi: false, options: [{ label: evil, text: evil }] }] });
    page.emit('notice', { sid: 's1', text: evil });
    for (const card of page.document.querySelectorAll('.tool')) {
      card.open = true;
      card.dispatchEvent(new page.window.Event('toggle'));
    }
    await page.tick(20);
    assert.equal(page.document.querySelectorAll('script:not([src]), img[onerror], [onerror]').length, 0);
    assert.equal(page.document.querySelectorAll('a[href^="javascript"]').length, 0);
    assert.equal(page.window.hit, undefined);
    assert.equal(page.$('title').textContent, evil);
    assert.ok(page.$('sessions').textContent.includes(evil));
  });
});

test('the session list drops stale answers, groups and says when it is empty', async () => {
  const now = Date.now();
  const sessions = [
    { id: 's1', folder: '/p/Alpha', chat: false, title: 'Eins', updated: now, project: 'Alpha' },
    { id: 's2', folder: '/p/beta', chat: false, title: 'Zwei', updated: now, pinned: true },
    { id: 's3', folder: '/p/ALPHA', chat: false, title: '', updated: now, waiting: true },
    { id: 's4', folder: '', chat: true, title: 'Plaudern', updated: now, busy: true },
    { id: 's5', folder: '/p/beta', chat: false, title: 'Alt', updated: now, archived: true },
  ];
  const pending = [];
  await withPage({ answers: { ListSessions: () => new Promise(resolve => pending.push(resolve)) } }, async page => {
    await page.tick(5);
    pending.splice(0).forEach(resolve => resolve(sessions));
    await page.tick(5);
    const { reloadSessions } = page.mod('sessions.js');
    const first = reloadSessions();
    const second = reloadSessions();
    pending[1](sessions.slice(0, 1));
    await second;
    pending[0](sessions);
    await first;
    assert.deepEqual([...page.$('sessions').querySelectorAll('.stitle')].map(t => t.textContent), ['Eins'],
      'the older answer arrived later and was dropped');

    reloadSessions();
    pending.at(-1)(sessions);
    await page.tick(5);
    const heads = [...page.$('sessions').querySelectorAll('.grouphead span')].map(s => s.textContent);
    assert.deepEqual(heads, ['beta', 'Alpha'], 'pinned first, folders compared without case');
    const titles = [...page.$('sessions').querySelectorAll('.stitle')].map(t => t.textContent);
    assert.deepEqual(titles, ['Zwei', 'Eins', 'Ohne Titel'], 'archived sessions stay out');
    assert.equal(page.$('sessions').querySelector('.current .stitle').textContent, 'Eins');
    assert.equal(page.document.querySelector('[data-area="chat"] .dot').title, 'Arbeitet');

    page.$('find').value = 'nichts';
    reloadSessions();
    pending.at(-1)([]);
    await page.tick(5);
    assert.equal(page.$('sessions').textContent, 'Nichts gefunden.');
  });
});

test('ages and day groups', async () => {
  await withPage({}, async page => {
    const { age } = page.mod('text.js');
    const { dayGroup } = page.mod('sessions.js');
    const now = Date.now();
    const cases = [[now - 20000, 'gerade eben'], [now - 5 * 60000, 'vor 5 Min.'], [now - 3 * 3600000, 'vor 3 Std.']];
    for (const [ms, want] of cases) assert.equal(age(ms), want);
    assert.match(age(now - 3 * 86400000), /\d{2}\.\d{2}\.\d{2,4}/);
    const noon = new Date(2026, 5, 10, 12).getTime();
    const groups = [[noon - 3600000, 'Heute'], [noon - 86400000, 'Gestern'], [noon - 5 * 86400000, 'Letzte 7 Tage'],
      [noon - 9 * 86400000, 'Älter']];
    for (const [ms, want] of groups) assert.equal(dayGroup(ms, new Date(noon)), want);
  });
});

test('model menu, thinking levels, context meter and plan', async () => {
  const offers = [{ id: 'fake-model', name: 'Fake Groß', text: 'schnell', kontext: 8192 },
    { id: 'other', name: 'Anderes', text: 'x', bereit: false }];
  const state = baseState({ think: 'ultra', used: 7000, total: 8000 });
  await withPage({ state, answers: { Models: offers, SetThink: baseState({ think: 'low' }) } }, async page => {
    await page.tick(5);
    assert.equal(page.$('profileRow').hidden, true, 'one profile hides the server list');
    assert.equal(page.$('btnModel').querySelector('.thinkname').textContent, 'Gründlich');
    assert.equal(page.$('btnModel').querySelector('.modelname').textContent, 'Fake Groß');
    assert.match(page.$('models').textContent, /Gerade nicht erreichbar/);
    [...page.$('thinks').querySelectorAll('button')].find(b => b.textContent === 'Kurz').click();
    await page.tick(5);
    assert.deepEqual(page.called('SetThink').at(-1), ['SetThink', 's1', 'low']);
    assert.equal(page.$('btnModel').querySelector('.thinkname').textContent, 'Kurz');

    assert.equal(page.$('context').querySelector('.ctxtext').textContent, 'Gedächtnis 88 %');
    assert.ok(page.$('context').classList.contains('warn'));
    page.emit('context', { sid: 's1', used: 20000, total: 8000 });
    assert.equal(page.$('context').querySelector('.ctxtext').textContent, 'Gedächtnis 100 %');

    page.emit('plan', { sid: 's1', items: [{ text: 'Lesen', status: 'fertig' }, { text: 'Bauen', status: 'aktiv' },
      { text: 'Testen', status: 'offen' }] });
    assert.equal(page.$('plan').hidden, false);
    assert.equal(page.$('plan').querySelector('.planstep').textContent, 'Bauen');
    assert.equal(page.$('plan').querySelector('.plancount').textContent, '1 von 3');
    assert.deepEqual([...page.$('plan').querySelectorAll('li')].map(l => l.textContent), ['Lesen fertig', 'Bauen läuft', 'Testen']);
    page.emit('plan', { sid: 's1', items: [{ text: 'Lesen', status: 'fertig' }] });
    assert.equal(page.$('plan').hidden, true, 'all done and idle hides the plan');
  });
});

test('Ctrl M steps the modes in a coding session and does nothing in the chat area', async () => {
  const key = (page, k) => page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true }));
  await withPage({ answers: { SetMode: null } }, async page => {
    for (const want of ['auto', 'plan', 'fragen']) {
      key(page, 'm');
      await page.tick(2);
      assert.equal(page.called('SetMode').at(-1)[2], want);
    }
    assert.equal(page.$('btnMode').textContent, 'Alles fragen');
  });
  await withPage({ state: baseState({ chat: true, folder: '', project: '' }), answers: { SetMode: null } }, async page => {
    key(page, 'm');
    await page.tick(2);
    assert.equal(page.called('SetMode').length, 0);
  });
});

test('turn end: stop note, error with continue, plan note, notifications when unfocused', async () => {
  await withPage({ state: baseState({ mode: 'plan', busy: true }), focused: false, answers: { Send: 2, SetMode: null } }, async page => {
    page.emit('text', { sid: 's1', text: 'Mein Plan' });
    page.emit('done', { sid: 's1', error: '', canceled: false, tps: 41.6 });
    assert.equal(page.$('stats').textContent, '42 Tokens/s');
    const planNote = chat(page).querySelector('.plannote');
    assert.match(planNote.textContent, /Passt der Plan\?/);
    assert.deepEqual(page.called('Notify').at(-1), ['Notify', 'varnix', 'Die KI ist fertig.']);
    planNote.querySelector('button').click();
    await page.tick(5);
    assert.deepEqual(page.called('SetMode').at(-1), ['SetMode', 's1', 'fragen']);
    assert.deepEqual(page.called('Send').at(-1), ['Send', 's1', 'Setz den Plan jetzt um.']);

    page.emit('done', { sid: 's1', error: '', canceled: true });
    assert.equal(chat(page).lastElementChild.textContent, 'Gestoppt.');
    page.emit('done', { sid: 's1', error: 'Modell nicht erreichbar.', canceled: false });
    const bad = chat(page).querySelector('.note.bad');
    assert.ok(bad.textContent.startsWith('Modell nicht erreichbar.'));
    // the first message sent gave the untitled session its title
    assert.deepEqual(page.called('Notify').at(-1), ['Notify', 'Setz den Plan jetzt um.', 'Fehler: Modell nicht erreichbar.']);
    bad.querySelector('button').click();
    assert.deepEqual(page.called('Send').at(-1), ['Send', 's1', 'Mach weiter.']);
  });
});

test('a re-shown view keeps its live chat; start screens by area', async () => {
  const other = baseState({ sessionId: 's2', title: 'Zweite' });
  await withPage({ answers: { OpenSession: sid => (sid === 's2' ? other : baseState({ title: 'Erste' })) } }, async page => {
    assert.match(chat(page).textContent, /Was schmieden wir heute\?/);
    page.emit('text', { sid: 's1', text: 'live' });
    const { openSession } = page.mod('sessions.js');
    await openSession('s2');
    page.emit('text', { sid: 's1', text: ' weiter im Hintergrund' });
    await page.tick(80);
    await openSession('s1');
    assert.match(chat(page).querySelector('.answer').textContent, /live weiter im Hintergrund/);
    assert.equal(page.$('tip').textContent, '', 'a re-show hides the tip line');
  });
  await withPage({ state: baseState({ chat: true, sessionId: 'c1', folder: '' }) }, async page => {
    assert.match(chat(page).textContent, /Was beschäftigt dich\?/);
    chat(page).querySelector('.idea').click();
    assert.equal(page.$('input').value, 'Erklär mir einfach, wie das Internet funktioniert');
  });
  await withPage({ state: baseState({ sessionId: '', folder: '' }) }, async page => {
    assert.match(chat(page).textContent, /Welches Projekt\?/);
    assert.equal(page.$('composer').hidden, true);
    assert.equal(page.$('title').textContent, 'Kein Projekt');
  });
});

test('every interface text the modules pass to tx has an English twin', async () => {
  const { EN, MODE_NAMES, THEME_NAMES } = await loadModules({ stored: 'en' });
  const { allCommands } = await freshImporter()('core.js');
  const has = key => Object.prototype.hasOwnProperty.call(EN, key);
  const missing = [];
  for (const name of fs.readdirSync(PAGES).filter(n => n.endsWith('.js') && !n.startsWith('lang'))) {
    for (const m of source(name).matchAll(/tx\('((?:[^'\\]|\\.)*)'/g)) {
      const key = m[1].replace(/\\n/g, '\n').replace(/\\'/g, "'");
      if (!has(key)) missing.push(`${name}: ${key}`);
    }
  }
  // Texts kept in tables and translated where they are drawn.
  const tables = [...Object.values(MODE_NAMES), ...Object.values(THEME_NAMES), ...allCommands().map(c => c.text)];
  for (const [name, table] of [['models.js', 'THINKS'], ['perms.js', 'ALWAYS']]) {
    const block = source(name).match(new RegExp(`const ${table} = [\\s\\S]*?\\n[}\\]];`));
    assert.ok(block, table);
    for (const m of block[0].matchAll(/(?:text: |name: |\[|, )'([^']+)'/g)) {
      if (!['none', 'low', 'medium'].includes(m[1])) tables.push(m[1]);
    }
  }
  for (const text of tables) if (!has(text)) missing.push(`table: ${text}`);
  for (const m of source('index.html').matchAll(/ (?:title|placeholder|aria-label)="([^"]+)"/g)) {
    if (!has(m[1])) missing.push(`index.html: ${m[1]}`);
  }
  assert.deepEqual(missing, []);
});

test('a page whose event stream came back draws the shown session afresh', async () => {
  let state = baseState({ title: 'Vorher' });
  await withPage({ answers: { GetState: () => state } }, async page => {
    page.emit('shell:connected', null);
    await page.tick(5);
    assert.equal(page.called('GetState').length, 1, 'the first connection is the page start');
    state = baseState({ title: 'Nachher', items: [{ type: 'text', text: 'verpasst' }] });
    page.emit('shell:connected', null);
    await page.tick(5);
    assert.equal(page.$('title').textContent, 'Nachher');
    assert.match(chat(page).textContent, /verpasst/);
  });
});

test('an answer streamed in small pieces ends up drawn like the whole text', async () => {
  const texts = [
    'Erster Absatz.\n\nZweiter **Absatz**.\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\nNach dem Code.\n',
    '1. eins\n\n2. zwei\n\n3. drei\n\nEnde.',
    '- a\n\n  weiter bei a\n\n- b\n\n> Zitat\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\nSchluss',
    '```\noffener Zaun\n\nbleibt Code',
  ];
  for (const text of texts) {
    await withPage({}, async page => {
      for (let i = 0; i < text.length; i += 3) {
        page.emit('text', { sid: 's1', text: text.slice(i, i + 3) });
        if (i % 12 === 0) await page.tick(55);
      }
      page.emit('done', { sid: 's1', error: '', canceled: false });
      const whole = page.document.createElement('div');
      whole.innerHTML = page.mod('markdown.js').markdown(text);
      const shape = root => [...root.querySelectorAll('p, li, pre, ol, ul, blockquote, table, strong')]
        .map(n => n.tagName + ':' + n.textContent).join('|');
      const answer = chat(page).querySelector('.answer');
      assert.equal(shape(answer), shape(whole), text);
    });
  }
});
