import test from 'node:test';
import assert from 'node:assert/strict';
import { baseState, withPage } from './page.mjs';

// Values as plain data (without the page's own classes).
const plain = value => JSON.parse(JSON.stringify(value));
const chat = page => page.$('scroll').querySelector('.chat');
const notes = page => [...chat(page).querySelectorAll('.note')].map(n => n.textContent);

function type(page, text) {
  const input = page.$('input');
  input.value = text;
  input.setSelectionRange(text.length, text.length);
  input.dispatchEvent(new page.window.Event('input'));
}

function key(page, name, extra = {}) {
  const ev = new page.window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...extra });
  page.$('input').dispatchEvent(ev);
  return ev;
}

test('sending: nothing for an empty field, text files follow the text, a failure gives everything back', async () => {
  let fail = false;
  const answers = {
    Send: () => { if (fail) throw 'Keine Verbindung zu varnix.'; return 3; },
    SendImages: () => { if (fail) throw 'Keine Verbindung zu varnix.'; return 4; },
  };
  await withPage({ answers }, async page => {
    const view = page.mod('view.js');
    const { sendText } = page.mod('send.js');
    type(page, '   ');
    key(page, 'Enter');
    assert.equal(page.called('Send').length, 0, 'Enter on an empty field sends nothing');

    view.cur.attach.push({ name: 'notiz.txt', text: 'a\nb' });
    type(page, '  Schau dir das an  ');
    key(page, 'Enter', { shiftKey: true });
    assert.equal(page.called('Send').length, 0, 'Shift Enter does not send');
    key(page, 'Enter');
    await page.tick(5);
    assert.deepEqual(page.called('Send')[0], ['Send', 's1', 'Schau dir das an\n\nAngehängte Datei notiz.txt:\n```\na\nb\n```']);
    assert.equal(page.$('input').value, '');
    assert.equal(page.$('attach').children.length, 0);
    assert.equal(chat(page).querySelector('.user').dataset.turn, '3');
    assert.equal(page.$('title').textContent, 'Schau dir das an', 'the first line titles the session');

    page.emit('done', { sid: 's1', error: '', canceled: false });
    fail = true;
    sendText(view.cur, 'Zweiter Versuch', ['data:image/png;base64,AAAA']);
    await page.tick(5);
    assert.deepEqual(plain(page.called('SendImages').at(-1)), ['SendImages', 's1', 'Zweiter Versuch', ['data:image/png;base64,AAAA']]);
    assert.deepEqual(plain(view.cur.attach), [{ name: 'Bild', data: 'data:image/png;base64,AAAA' }], 'pictures come back');
    page.$('input').value = '';
    sendText(view.cur, 'Dritter Versuch');
    await page.tick(5);
    assert.equal(chat(page).querySelectorAll('.user').length, 1, 'failed bubbles are removed');
    assert.equal(page.$('input').value, 'Dritter Versuch', 'the text returns into the empty field');
    assert.equal(view.busy(view.cur), false);
    assert.ok(notes(page).includes('Keine Verbindung zu varnix.'));
  });
});

test('the queue: typed while working, sent after done, given back after a stop or an error', async () => {
  await withPage({ state: baseState({ busy: true, title: 'T' }), answers: { Send: 7 } }, async page => {
    type(page, 'Erst das\nmit zwei Zeilen');
    key(page, 'Enter');
    type(page, 'Dann das');
    key(page, 'Enter');
    assert.equal(page.called('Send').length, 0);
    const chips = () => [...page.$('queue').querySelectorAll('.chiptext')].map(c => c.textContent);
    assert.deepEqual(chips(), ['Danach: Erst das', 'Danach: Dann das']);

    page.emit('done', { sid: 's1', error: '', canceled: false });
    await page.tick(5);
    assert.deepEqual(page.called('Send').map(c => c[2]), ['Erst das\nmit zwei Zeilen']);
    assert.deepEqual(chips(), ['Danach: Dann das']);

    // A stop gives the rest back, above what was typed meanwhile.
    type(page, 'Neu getippt');
    page.emit('done', { sid: 's1', error: '', canceled: true });
    assert.equal(page.$('input').value, 'Dann das\n\nNeu getippt');
    assert.deepEqual(chips(), []);
    assert.equal(page.called('Send').length, 1);

    // The chip's ✕ takes a message out of the queue.
    page.mod('view.js').cur.state.busy = true;
    type(page, 'Weg damit');
    key(page, 'Enter');
    page.$('queue').querySelector('button').click();
    assert.deepEqual(chips(), []);
    page.emit('done', { sid: 's1', error: 'Kaputt', canceled: false });
    assert.equal(page.called('Send').length, 1);
  });
});

test('slash commands: what runs, what goes to the model as text', async () => {
  const cases = [
    // [language, area, typed, expected call]
    ['de', 'schmiede', '/plan', ['SetMode', 's1', 'plan']],
    ['de', 'schmiede', '/Auto', ['SetMode', 's1', 'auto']],
    ['de', 'chat', '/plan', ['Send', 's1', '/plan']],
    ['de', 'schmiede', '/neu jetzt', ['Send', 's1', '/neu jetzt']],
    ['de', 'schmiede', '/gibtsnicht', ['Send', 's1', '/gibtsnicht']],
    ['de', 'schmiede', '/vorschau about.html', ['Preview', 's1', 'about.html']],
    ['de', 'schmiede', '/vorschau', ['Preview', 's1', 'index.html']],
    ['de', 'schmiede', '/neu', ['NewSession', 's1']],
    ['de', 'schmiede', '/zusammenfassen', ['Compact', 's1']],
    ['de', 'schmiede', '/name Neuer Titel', ['RenameSession', 's1', 'Neuer Titel']],
    ['en', 'chat', '/forge', ['Home']],
    ['en', 'chat', '/schmiede', ['Home']],
    ['en', 'schmiede', '/ask', ['SetMode', 's1', 'fragen']],
  ];
  for (const [lang, where, typed, want] of cases) {
    const state = baseState({ chat: where === 'chat', mode: 'auto', title: 'T', lang });
    const answers = { Send: 1, SetMode: null, Preview: 'http://127.0.0.1:4000/x', NewSession: state, Home: state, Compact: null,
      RenameSession: null };
    await withPage({ state, lang, answers }, async page => {
      type(page, typed);
      key(page, 'Enter');
      await page.tick(5);
      const made = page.calls.filter(c => c[0] === want[0]);
      assert.deepEqual(made.at(-1), want, `${lang} ${where} ${typed}`);
      if (want[0] !== 'Send') assert.equal(page.called('Send').length, 0, `${typed} is not sent`);
    });
  }
});

test('slash commands that refuse or answer with a note', async () => {
  const answers = { Send: 1, ExportSession: '/home/ute/chat.md', Learned: [], Compact: null };
  await withPage({ state: baseState({ busy: true }), answers }, async page => {
    for (const typed of ['/notizen', '/zusammenfassen']) {
      type(page, typed);
      key(page, 'Enter');
    }
    assert.equal(page.called('Send').length + page.called('Compact').length, 0);
    assert.deepEqual(notes(page), ['Die KI arbeitet gerade. Erst stoppen oder warten.', 'Die KI arbeitet gerade. Erst stoppen oder warten.']);
    assert.equal(page.$('input').value, '', 'the field is cleared');
  });
  await withPage({ answers }, async page => {
    for (const typed of ['/zurück', '/speichern', '/gelernt']) {
      type(page, typed);
      key(page, 'Enter');
      await page.tick(5);
    }
    assert.deepEqual(notes(page), ['Es gibt noch keine Nachricht.', 'Gespeichert: /home/ute/chat.md',
      'Noch nichts gemerkt. varnix merkt sich Befehle und Dateien, sobald sie sich in zwei Aufträgen bewährt haben.']);
    type(page, '/zusammenfassen');
    key(page, 'Enter');
    assert.match(chat(page).querySelector('.busy').textContent, /Fasst zusammen …/);
    const view = page.mod('view.js');
    assert.equal(view.busy(view.cur), true);
  });
});

test('the slash list: filtered commands and skills, keys, picking', async () => {
  const skills = { skills: [{ name: 'prüfen', description: 'Prüft alles' }, { name: 'plan', description: 'heißt wie ein Befehl' }] };
  await withPage({ answers: { Extensions: skills, SetMode: null, Stop: null }, state: baseState({ busy: true }) }, async page => {
    type(page, '/p');
    await page.tick(5);
    const names = () => [...page.$('menu').querySelectorAll('.option b')].map(b => b.textContent);
    assert.deepEqual(names(), ['/projekte', '/projekt', '/plan', '/prüfen']);
    const selected = () => page.$('menu').querySelector('[aria-selected="true"] b').textContent;
    key(page, 'ArrowUp');
    assert.equal(selected(), '/prüfen', 'the selection wraps around');
    key(page, 'ArrowDown');
    key(page, 'ArrowDown');
    assert.equal(selected(), '/projekt');
    const esc = key(page, 'Escape');
    assert.ok(esc.defaultPrevented);
    assert.equal(page.$('menu').hidden, true);
    assert.equal(page.called('Stop').length, 0, 'Escape closing the list does not stop the agent');

    type(page, '/vor');
    await page.tick(5);
    key(page, 'Tab');
    assert.equal(page.$('input').value, '/vorschau ', 'a command with an argument waits for it');
    type(page, '/pla');
    await page.tick(5);
    key(page, 'Enter');
    await page.tick(5);
    assert.deepEqual(page.called('SetMode').at(-1), ['SetMode', 's1', 'plan'], 'a command without argument runs at once');
    assert.equal(page.$('input').value, '');
  });
  await withPage({ state: baseState({ chat: true }), answers: { Extensions: { skills: [] } } }, async page => {
    type(page, '/');
    type(page, '/p');
    await page.tick(5);
    const names = [...page.$('menu').querySelectorAll('.option b')].map(b => b.textContent);
    assert.deepEqual(names, ['/projekte', '/projekt'], 'coding-only commands are not offered in the chat area');
  });
});

test('@ mentions: delayed lookup, stale answers dropped, quoted paths, names stay text', async () => {
  const hostile = '<img src=x onerror=alert(1)>.js';
  const answers = {
    SuggestFiles: (sid, query) => new Promise(resolve => setTimeout(() => resolve(
      query === 'a' ? ['alt/alt.js'] : ['src/app.js', 'mein ordner/a b.txt', hostile]), query === 'a' ? 150 : 0)),
  };
  await withPage({ answers }, async page => {
    type(page, 'Sieh @a');
    await page.tick(100);
    type(page, 'Sieh @ap');
    await page.tick(30);
    assert.deepEqual(page.called('SuggestFiles').map(c => c[2]), ['a'], 'the second lookup waits 90 ms');
    await page.tick(200);
    const rows = [...page.$('menu').querySelectorAll('.option')];
    assert.deepEqual(rows.map(r => [r.querySelector('b').textContent, r.querySelector('span').textContent]),
      [['app.js', 'src'], ['a b.txt', 'mein ordner'], [hostile, '']], 'the older answer was dropped');
    assert.equal(page.$('menu').querySelector('img'), null);
    key(page, 'ArrowDown');
    key(page, 'Enter');
    assert.equal(page.$('input').value, 'Sieh @"mein ordner/a b.txt" ');

    type(page, 'mail@host');
    await page.tick(120);
    assert.equal(page.called('SuggestFiles').length, 2, 'an @ inside a word is no mention');
    page.$('input').dispatchEvent(new page.window.Event('blur'));
    assert.equal(page.$('menu').hidden, true);
  });
  await withPage({ state: baseState({ chat: true }), answers }, async page => {
    type(page, '@src');
    await page.tick(120);
    assert.equal(page.called('SuggestFiles').length, 0, 'no mentions in the chat area');
  });
});

test('attachments: limits of the picker, unreadable and fifth pictures, removing', async () => {
  await withPage({}, async page => {
    const { cur } = page.mod('view.js');
    const { attachFiles, attachPicture, drawAttach } = page.mod('attach.js');
    const { File } = page.window;
    await attachFiles(cur, [
      new File(['x'.repeat(102401)], 'gross.txt', { type: 'text/plain' }),
      new File(['a\u0000b'], 'prog.bin', { type: 'application/octet-stream' }),
      new File(['zeile 1\r\nzeile 2'], 'ok.md', { type: 'text/markdown' }),
      new File(['kein bild'], 'kaputt.png', { type: 'image/png' }),
    ]);
    assert.deepEqual(notes(page), [
      'gross.txt: Datei ist zu groß zum Anhängen (höchstens 100 KB).',
      'prog.bin: Nur Bilder und Textdateien lassen sich anhängen.',
      'kaputt.png: Dieses Bild lässt sich nicht lesen.',
    ]);
    assert.deepEqual(plain(cur.attach.map(a => [a.name, a.text])), [['ok.md', 'zeile 1\nzeile 2']]);

    for (let i = 0; i < 4; i++) cur.attach.push({ name: 'Bild', data: 'data:image/png;base64,AA' });
    await attachPicture(cur, 'fünf.png', 'data:image/png;base64,AA');
    assert.equal(notes(page).at(-1), 'Höchstens 4 Bilder in einer Nachricht.');
    assert.equal(cur.attach.length, 5, 'the first four stay');

    drawAttach(cur);
    const chip = page.$('attach').querySelector('.chip');
    assert.equal(chip.querySelector('button').getAttribute('aria-label'), 'Anhang entfernen: ok.md');
    chip.querySelector('button').click();
    assert.deepEqual(plain(cur.attach.map(a => a.name)), ['Bild', 'Bild', 'Bild', 'Bild']);
  });
});

test('a paste with text beside the picture is left to the field', async () => {
  await withPage({}, async page => {
    const paste = types => {
      const ev = new page.window.Event('paste', { bubbles: true, cancelable: true });
      ev.clipboardData = { types, files: [new page.window.File(['x'], 'p.png', { type: 'image/png' })] };
      page.$('input').dispatchEvent(ev);
      return ev;
    };
    assert.equal(paste(['Files', 'text/plain']).defaultPrevented, false);
    assert.equal(paste(['Files']).defaultPrevented, true);
    await page.tick(20);
    // jsdom decodes no pictures: the page's refusal shows the name "Bild"
    assert.deepEqual(notes(page), ['Bild: Dieses Bild lässt sich nicht lesen.']);
  });
});

test('dropped files: paths become mentions, texts attachments, errors notes (translated)', async () => {
  await withPage({ lang: 'en', state: baseState({ lang: 'en' }) }, async page => {
    page.$('input').value = 'Look at';
    page.emit('drop', { sid: 's1', files: [
      { name: 'a b.js', path: 'src/a b.js' },
      { name: 'notes.txt', text: 'hello' },
      { name: 'tool.exe', error: 'Nur Textdateien lassen sich anhängen.' },
      { name: '<b>x</b>', error: 'Ordner lassen sich nicht anhängen. Öffne ihn in der Schmiede.' },
    ] });
    await page.tick(5);
    const { cur } = page.mod('view.js');
    assert.equal(page.$('input').value, 'Look at @"src/a b.js" ');
    assert.deepEqual(plain(cur.attach.map(a => [a.name, a.text])), [['notes.txt', 'hello']]);
    assert.deepEqual(notes(page), ['tool.exe: Only text files can be attached.',
      '<b>x</b>: Folders cannot be attached. Open it in the Forge.']);
    assert.equal(chat(page).querySelector('b'), null);
    assert.equal(page.document.activeElement, page.$('input'));
  });
});

test('picture sizes and the mention form', async () => {
  await withPage({}, async page => {
    const { fitSize } = page.mod('attach.js');
    const { mention } = page.mod('composer.js');
    const cases = [[3000, 3000, 1600, [1600, 1600]], [4000, 1000, 1600, [1600, 400]], [800, 600, 1600, [800, 600]],
      [5000, 1, 1120, [1120, 1]], [1000, 700, 268.912, [269, 188]]];
    for (const [w, h, limit, want] of cases) assert.deepEqual(fitSize(w, h, limit), want);
    assert.equal(mention('src/app.js'), '@src/app.js ');
    assert.equal(mention('a\tb/c.js'), '@"a\tb/c.js" ');
  });
});

test('files dropped on a browser page are sorted by content with the window drop limits', async () => {
  await withPage({}, async page => {
    const { droppedFile } = page.mod('attach.js');
    const { File } = page.window;
    const sorted = await Promise.all([
      droppedFile({ isDirectory: true, name: 'ordner' }, null),
      droppedFile(null, new File(['a\r\nb'], 'text.txt')),
      droppedFile(null, new File(['a\u0000b'], 'prog')),
      droppedFile(null, new File(['x'.repeat(102401)], 'gross.log')),
      droppedFile(null, new File([new Uint8Array(15 * 1024 * 1024 + 1)], 'riesig.PNG')),
      droppedFile(null, new File([new Uint8Array([1, 2])], 'klein.png', { type: 'image/png' })),
    ]);
    assert.deepEqual(plain(sorted), [
      { name: 'ordner', error: 'Ordner lassen sich nicht anhängen. Öffne ihn in der Schmiede.' },
      { name: 'text.txt', text: 'a\nb' },
      { name: 'prog', error: 'Nur Textdateien lassen sich anhängen.' },
      { name: 'gross.log', error: 'Datei ist zu groß zum Anhängen (höchstens 100 KB).' },
      { name: 'riesig.PNG', error: 'Das Bild ist zu groß (höchstens 15 MB).' },
      { name: 'klein.png', image: 'data:image/png;base64,AQI=' },
    ]);
  });
});
