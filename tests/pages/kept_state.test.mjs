// What the page must keep drawn right: the server status after a switch in
// the model menu, line breaks in the confirmation dialog, the composer's
// height for text the page puts there, and a taken-back reset.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { baseState, withPage } from './page.mjs';
import { PAGES } from './support.mjs';

const LINE = 20;

function keptButton(root, text) {
  const b = [...root.querySelectorAll('button')].find(n => n.textContent.trim() === text);
  assert.ok(b, `a button "${text}"`);
  return b;
}

function keptPick(page, select, value) {
  select.value = value;
  select.dispatchEvent(new page.window.Event('change'));
}

test('switching server in the model menu asks the new one at once; a late answer about the former one is dropped', async () => {
  const profiles = ['Testserver', 'Zweiter', 'Tot'];
  let held = null;
  const answers = {
    SetProfile: (sid, name) => baseState({ profile: name, profiles }),
    Ping: name => {
      if (held && name === 'Testserver') return held.promise;
      return name === 'Tot' ? 'Keine Verbindung zu http://127.0.0.1:9/v1' : '';
    },
    Models: name => [{ id: name + '-m', name: name + ' Modell', text: '' }],
  };
  await withPage({ state: baseState({ profiles }), answers }, async page => {
    await page.tick(5);
    const status = page.$('status');
    assert.equal(status.textContent.trim(), 'Modell verbunden');
    keptPick(page, page.$('profile'), 'Zweiter');
    await page.tick(5);
    assert.deepEqual(page.called('Ping').at(-1), ['Ping', 'Zweiter']);
    assert.deepEqual(page.called('Models').at(-1), ['Models', 'Zweiter']);
    assert.match(page.$('models').textContent, /Zweiter Modell/);

    // The periodic question about the former server is still on its way.
    keptPick(page, page.$('profile'), 'Testserver');
    await page.tick(5);
    let release;
    held = { promise: new Promise(resolve => { release = resolve; }) };
    page.mod('status.js').ping();
    keptPick(page, page.$('profile'), 'Tot');
    await page.tick(5);
    assert.equal(status.textContent.trim(), 'Modell nicht erreichbar');
    assert.ok(status.classList.contains('bad'));
    release('');
    await page.tick(5);
    assert.equal(status.textContent.trim(), 'Modell nicht erreichbar', 'the answer about the former server changes nothing');
    assert.equal(page.called('Models').filter(c => c[1] === 'Tot').length, 0, 'no models asked of a dead server');
  });
});

test('the confirmation dialog keeps the line breaks of its text', async () => {
  await withPage({}, async page => {
    const style = page.document.createElement('style');
    style.textContent = fs.readFileSync(PAGES + 'style.css', 'utf8');
    page.document.head.appendChild(style);
    page.mod('dialog.js').ask('Zwei Zeilen', 'Diese Dateien:\n\n.env\nkeys/id_rsa', 'Weiter');
    const text = page.$('confirm').querySelector('.dlgtext');
    assert.equal(text.textContent, 'Diese Dateien:\n\n.env\nkeys/id_rsa');
    assert.ok(['pre', 'pre-wrap', 'pre-line', 'break-spaces'].includes(page.window.getComputedStyle(text).whiteSpace),
      'the breaks are drawn, not folded into spaces');
  });
});

// The field as if laid out: one line is LINE pixels high.
function keptLaidOut(page) {
  const input = page.$('input');
  Object.defineProperty(input, 'offsetParent', { configurable: true, get: () => page.document.body });
  Object.defineProperty(input, 'scrollHeight', { configurable: true, get: () => LINE * input.value.split('\n').length });
  return input;
}

test('text the page puts into the composer grows it', async () => {
  const cases = [
    {
      name: 'a kept draft when its session comes back',
      answers: {},
      async put(page, input) {
        const show = page.mod('show.js').show;
        input.value = 'eins\nzwei\ndrei';
        show(baseState({ sessionId: 's2' }), true);
        show(baseState(), false);
      },
      text: 'eins\nzwei\ndrei',
    },
    {
      name: 'an undone message',
      answers: { UndoPreview: () => [], Undo: () => baseState() },
      async put(page) {
        page.mod('undo.js').openUndo(page.mod('view.js').cur, 1, 'Bau mir\neine Seite');
        await page.tick(5);
        keptButton(page.$('undo'), 'Chat zurücksetzen').click();
      },
      text: 'Bau mir\neine Seite',
    },
    {
      name: 'a skill\'s starter text',
      answers: { Extensions: () => ({ skills: [], plugins: [], folder: '/home/ute/.config/varnix/extensions', notes: [] }) },
      async put(page) {
        page.$('btnExtend').click();
        await page.tick(5);
        keptButton(page.$('extend'), 'Skill bauen lassen').click();
      },
      text: 'Bau mir einen Skill, der ',
    },
    {
      name: 'the first message of a new project that waits for the user',
      answers: {
        ProjectStart: () => ({ parent: '/home/ute/Projekte', git: false, login: '', mode: 'fragen' }),
        CreateProject: req => baseState({ folder: req.parent + '/' + req.name, sessionId: 'neu1' }),
      },
      async put(page) {
        page.mod('newproject.js').openNewProject();
        await page.tick(5);
        const dlg = page.$('newproj');
        keptButton(dlg, 'Weiter').click();
        const name = dlg.querySelector('.npname');
        name.value = 'Garten';
        name.dispatchEvent(new page.window.Event('input'));
        const about = dlg.querySelector('textarea');
        about.value = 'Ein Beetplaner';
        about.dispatchEvent(new page.window.Event('input'));
        for (let i = 0; i < 3; i++) keptButton(dlg, 'Weiter').click();
        const now = [...dlg.querySelectorAll('.check')].find(c => /gleich anfangen/.test(c.textContent)).querySelector('input');
        now.checked = false;
        now.dispatchEvent(new page.window.Event('change'));
        keptButton(dlg, 'Projekt anlegen').click();
        await page.tick(10);
      },
      text: 'Ein Beetplaner\n\nHalte dich dabei an die Wünsche in VARNIX.md.',
    },
  ];
  for (const c of cases) {
    await withPage({ answers: c.answers }, async page => {
      await page.tick(5);
      const input = keptLaidOut(page);
      input.style.height = '';
      await c.put(page, input);
      await page.tick(5);
      assert.equal(input.value, c.text, c.name);
      assert.equal(input.style.height, LINE * c.text.split('\n').length + 'px', c.name);
    });
  }
});

test('taking a reset back draws the session afresh from the answer', async () => {
  const answers = { Redo: () => baseState({ items: [{ type: 'user', text: 'Wieder da', turn: 1 }, { type: 'text', text: 'Antwort' }] }) };
  await withPage({ state: baseState({ canRedo: true }), answers }, async page => {
    await page.tick(5);
    const chat = page.$('scroll').querySelector('.chat');
    keptButton(chat, 'Doch wiederherstellen').click();
    await page.tick(5);
    assert.deepEqual(page.called('Redo')[0], ['Redo', 's1']);
    assert.equal(chat.querySelector('.user .bubble').textContent, 'Wieder da');
    assert.equal(chat.querySelector('.answer').textContent, 'Antwort');
    assert.equal(chat.querySelector('.redonote'), null, 'the note goes with the redraw');
  });
});
