import test from 'node:test';
import assert from 'node:assert/strict';
import { baseState, withPage } from './page.mjs';

// Runs `fn` of one of the page's modules.
function run(page, file, fn, ...args) {
  return page.mod(file)[fn](...args);
}

const plain = value => JSON.parse(JSON.stringify(value));
const pane = (page, name) => page.$('panel').querySelector(`[data-pane="${name}"]`);
const notes = page => [...page.$('scroll').querySelectorAll('.note')].map(n => n.textContent);
const tab = (page, name) => page.$('panelTabs').querySelector(`[data-tab="${name}"]`);

function ctrl(page, key) {
  page.document.dispatchEvent(new page.window.KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));
}

// Every element inside a pane that names or content could have produced.
function markupFrom(root) {
  return [...root.querySelectorAll('img:not(.viewimg), script, iframe, a, b.evil, [onerror]')];
}

const HOSTILE = '<img src=x onerror=alert(1)>';

test('tabs: toggling, shortcuts, nothing in the chat area, counters', async () => {
  const changes = [{ path: 'a.js', status: 'geändert', old: 'a\n', new: 'b\n', hidden: '' }];
  const bg = [{ id: 'b1', command: 'npm run dev', running: true, code: -1, started: 1, url: '' },
    { id: 'b2', command: 'make', running: false, code: 2, started: 2, url: '' }];
  await withPage({ state: baseState({ bg }), answers: { Changes: changes, ListFiles: [], BackgroundOutput: '' } }, async page => {
    await page.tick(5);
    assert.equal(page.$('nChanges').textContent, '1');
    assert.equal(page.$('nBg').textContent, '1', 'only running processes count');
    assert.equal(page.$('panel').hidden, true);
    ctrl(page, '1');
    await page.tick(5);
    assert.equal(page.$('panel').hidden, false);
    assert.equal(tab(page, 'files').getAttribute('aria-pressed'), 'true');
    assert.equal(pane(page, 'files').hidden, false);
    assert.equal(pane(page, 'changes').hidden, true);
    tab(page, 'bg').click();
    assert.equal(pane(page, 'bg').hidden, false);
    const boxes = [...pane(page, 'bg').querySelectorAll('.bgcmd')].map(b => b.textContent);
    assert.deepEqual(boxes, ['make', 'npm run dev'], 'newest first');
    ctrl(page, '3');
    assert.equal(page.$('panel').hidden, true, 'toggling the open tab closes the panel');
  });
  await withPage({ state: baseState({ chat: true }) }, async page => {
    ctrl(page, '1');
    await run(page, 'panel.js', 'openTab', 'files');
    assert.equal(page.$('panel').hidden, true, 'no panel in the chat area');
  });
  await withPage({ answers: { Changes: [] } }, async page => {
    await page.tick(5);
    assert.equal(page.$('nChanges').hidden, true);
    assert.equal(page.$('nBg').hidden, true);
  });
});

test('the width stays within its bounds', async () => {
  await withPage({}, async page => {
    const { clampWidth } = page.mod('panel.js');
    const cases = [[1000, 0, 300], [1000, 900, 565], [1000, 400, 400], [1400, 2000, 733], [1400, 100, 300], [600, 500, 300]];
    for (const [win, want, got] of cases) assert.equal(clampWidth(want, win), got, `${win}: ${want}`);
  });
});

test('the tree: hostile names stay text, folders load once and stay open after a redraw, failures show', async () => {
  const lists = {
    '': [{ name: HOSTILE, path: HOSTILE, dir: true, size: 0 }, { name: 'b.js', path: 'b.js', dir: false, size: 3 },
      { name: 'kaputt', path: 'kaputt', dir: true, size: 0 }],
    [HOSTILE]: [{ name: '<b class="evil">x</b>.txt', path: HOSTILE + '/<b class="evil">x</b>.txt', dir: false, size: 1 }],
  };
  const answers = {
    ListFiles: (sid, folder) => {
      if (folder === 'kaputt') throw 'Ordner fehlt.';
      return lists[folder];
    },
    Changes: [{ path: 'b.js', status: 'geändert', old: '', new: 'x', hidden: '' }],
  };
  await withPage({ answers }, async page => {
    await run(page, 'panel.js', 'openTab', 'files');
    await page.tick(5);
    const files = pane(page, 'files');
    assert.equal(files.querySelector('.panetitle').textContent, 'projekt');
    const dirs = files.querySelectorAll('details.tdir');
    assert.equal(dirs[0].querySelector('summary').textContent, HOSTILE);
    assert.ok(files.querySelector('.tfile.changed'), 'a file the agent changed is marked');
    dirs[0].open = true;
    dirs[0].dispatchEvent(new page.window.Event('toggle'));
    dirs[1].open = true;
    dirs[1].dispatchEvent(new page.window.Event('toggle'));
    await page.tick(5);
    assert.equal(dirs[0].querySelector('.tfile').textContent, '<b class="evil">x</b>.txt');
    assert.equal(dirs[1].querySelector('.error').textContent, 'Ordner fehlt.');
    assert.deepEqual(markupFrom(files), []);

    page.emit('file', { sid: 's1' });
    await page.tick(340);
    const again = pane(page, 'files').querySelectorAll('details.tdir');
    assert.notEqual(again[0], dirs[0], 'the tree was drawn anew');
    assert.equal(again[0].open, true);
    assert.equal(again[0].querySelectorAll('.tfile').length, 1);
    assert.equal(page.called('ListFiles').filter(c => c[2] === HOSTILE).length, 2);
  });
  await withPage({ answers: { ListFiles: [], Changes: [] } }, async page => {
    await run(page, 'panel.js', 'openTab', 'files');
    await page.tick(5);
    assert.equal(pane(page, 'files').querySelector('.panenote').textContent, 'Der Ordner ist noch leer.');
  });
  await withPage({ answers: { ListFiles: () => { throw 'Erst einen Projektordner öffnen.'; }, Changes: [] } }, async page => {
    await run(page, 'panel.js', 'openTab', 'files');
    await page.tick(5);
    assert.equal(pane(page, 'files').querySelector('.panenote').textContent, 'Erst einen Projektordner öffnen.');
  });
});

test('the viewer: numbered highlighted text, pictures, notes, stale answers, mention', async () => {
  const views = {
    'seite.html': { path: 'seite.html', text: '<script>alert(1)</script>\n<b class="evil">x</b>\n', size: '40 B' },
    'bild.png': { path: 'bild.png', image: 'data:image/png;base64,AA', size: '2 B' },
    'prog.bin': { path: 'prog.bin', info: 'Binärdatei, keine Textvorschau.', size: '9 B' },
    'leer.txt': { path: 'leer.txt', text: '', size: '0 B' },
    'a b.txt': { path: 'a b.txt', text: 'eins\nzwei', size: '8 B' },
  };
  let slow = null;
  const answers = {
    ListFiles: [], Changes: [],
    ViewFile: (sid, path) => (path === 'langsam.txt' ? new Promise(resolve => { slow = resolve; }) : views[path]),
    Preview: 'http://127.0.0.1:4567/seite.html',
  };
  await withPage({ answers, lang: 'en', state: baseState({ lang: 'en' }) }, async page => {
    await run(page, 'panel.js', 'openTab', 'files');
    const open = async path => {
      page.mod('view.js').cur.openFile = path;
      await run(page, 'files.js', 'drawFiles', page.mod('view.js').cur);
      await page.tick(5);
      return pane(page, 'files');
    };
    let files = await open('seite.html');
    assert.equal(files.querySelector('.lines').textContent, '1\n2', 'a final line feed is no line of its own');
    assert.equal(files.querySelector('pre.code').textContent, views['seite.html'].text);
    assert.deepEqual(markupFrom(files), []);
    const buttons = [...files.querySelectorAll('.panebar button')].map(b => b.textContent);
    assert.deepEqual(buttons, ['Back', 'Preview', 'Mention']);

    files = await open('bild.png');
    assert.equal(files.querySelector('img.viewimg').getAttribute('src'), 'data:image/png;base64,AA');
    assert.deepEqual([...files.querySelectorAll('.panebar button')].map(b => b.textContent), ['Back', 'Mention']);
    files = await open('prog.bin');
    assert.equal(files.querySelector('.viewer').textContent, 'Binary file, no text preview.');
    files = await open('leer.txt');
    assert.equal(files.querySelector('.viewer').textContent, 'The file is empty.');

    files = await open('a b.txt');
    page.$('input').value = 'Sieh';
    page.$('input').setSelectionRange(4, 4);
    [...files.querySelectorAll('.panebar button')].find(b => b.textContent === 'Mention').click();
    assert.equal(page.$('input').value, 'Sieh @"a b.txt" ');

    // The answer for a file that is no longer open is dropped.
    page.mod('view.js').cur.openFile = 'langsam.txt';
    run(page, 'files.js', 'drawFiles', page.mod('view.js').cur);
    await page.tick(5);
    await open('prog.bin');
    slow({ path: 'langsam.txt', text: 'zu spät' });
    await page.tick(5);
    assert.doesNotMatch(pane(page, 'files').textContent, /zu spät/);

    [...pane(page, 'files').querySelectorAll('.panebar button')].find(b => b.textContent === 'Back').click();
    await page.tick(5);
    assert.ok(pane(page, 'files').querySelector('.tree'));
  });
});

test('changes: counts, hidden reasons, open rows kept, revert asks and refreshes', async () => {
  let list = [
    { path: HOSTILE, status: 'neu', old: '', new: 'a\nb\n', hidden: '' },
    { path: 'bild.png', status: 'geändert', old: '', new: '', hidden: 'Binärdatei' },
    { path: 'x.js', status: 'geändert', old: 'let a = 1;\nlet b = 2;\n', new: 'let a = 1;\nlet b = 3;\n', hidden: '' },
  ];
  const answers = { Changes: () => list, RevertFile: null, ListFiles: [] };
  await withPage({ answers }, async page => {
    await page.tick(5);
    await run(page, 'panel.js', 'openTab', 'changes');
    await page.tick(20);
    const changes = pane(page, 'changes');
    assert.equal(changes.querySelector('.panetitle').textContent, '3 Dateien geändert');
    assert.equal(changes.querySelector('.csum').textContent, '+3 \u22121', 'the hidden change adds nothing');
    const rows = [...changes.querySelectorAll('details.change')];
    assert.deepEqual(rows.map(r => r.querySelector('.tag') && r.querySelector('.tag').textContent), ['neu', null, null]);
    assert.equal(rows[1].querySelector('.ccount').textContent, '', 'no counts for a hidden change');
    rows[1].open = true;
    rows[1].dispatchEvent(new page.window.Event('toggle'));
    assert.equal(rows[1].querySelector('.cbody').textContent, 'Binärdatei');
    rows[2].open = true;
    rows[2].dispatchEvent(new page.window.Event('toggle'));
    assert.equal(rows[2].querySelectorAll('.drow.add').length, 1);
    assert.deepEqual(markupFrom(changes), []);

    // Reverting a file the agent created asks with the deletion text.
    rows[0].querySelector('button').click();
    const dlg = page.$('confirm');
    assert.equal(dlg.querySelector('.dlgtitle').textContent, HOSTILE + ' zurücknehmen?');
    assert.equal(dlg.querySelector('.dlgtext').textContent, 'Die Datei wird gelöscht, weil es sie vor der Sitzung nicht gab.');
    list = list.slice(1);
    dlg.close('ok');
    await page.tick(20);
    assert.deepEqual(plain(page.called('RevertFile')), [['RevertFile', 's1', HOSTILE]]);
    assert.equal(pane(page, 'changes').querySelector('.panetitle').textContent, '2 Dateien geändert');
    assert.equal(page.$('nChanges').textContent, '2');
    const x = [...pane(page, 'changes').querySelectorAll('details.change')].find(r => r.textContent.startsWith('x.js'));
    assert.equal(x.open, true, 'an open row stays open after a redraw');

    x.querySelector('summary button').click();
    assert.match(page.$('confirm').querySelector('.dlgtext').textContent, /^Die Datei bekommt den Stand/);
    page.$('confirm').close('cancel');
    await page.tick(5);
    assert.equal(page.called('RevertFile').length, 1, 'cancelling reverts nothing');
  });
  await withPage({ answers: { Changes: [], ListFiles: [] } }, async page => {
    await run(page, 'panel.js', 'openTab', 'changes');
    assert.match(pane(page, 'changes').textContent, /^In dieser Sitzung hat die KI noch keine Dateien geändert\./);
  });
});

test('background: full output once, capped live output, stop and its failure', async () => {
  const bg = [{ id: 'b1', command: 'npm run dev -- --port 5173', running: true, code: -1, started: 5, url: 'http://127.0.0.1:5173/' }];
  let stopFails = true;
  const answers = {
    ListFiles: [], Changes: [],
    BackgroundOutput: () => 'alte Ausgabe\n',
    StopBackground: () => { if (stopFails) throw 'Den Prozess gibt es nicht.'; return null; },
  };
  await withPage({ state: baseState({ bg }), answers }, async page => {
    await run(page, 'panel.js', 'openTab', 'bg');
    await page.tick(5);
    const out = () => pane(page, 'bg').querySelector('.bgout').textContent;
    assert.equal(out(), 'alte Ausgabe\n');
    page.emit('bgOutput', { sid: 's1', id: 'b1', text: HOSTILE });
    assert.equal(out(), 'alte Ausgabe\n' + HOSTILE);
    page.emit('bgOutput', { sid: 's1', id: 'b1', text: 'x'.repeat(70000) });
    assert.equal(out().length, 60000);
    assert.equal(page.mod('view.js').cur.bg.get('b1').out.length, 60000);
    assert.deepEqual(markupFrom(pane(page, 'bg')), []);
    await run(page, 'panel.js', 'openTab', 'bg');
    assert.equal(page.called('BackgroundOutput').length, 1, 'the full output is fetched once');

    const stop = () => [...pane(page, 'bg').querySelectorAll('button')].find(b => b.textContent === 'Stopp');
    stop().click();
    assert.equal(stop().disabled, true);
    await page.tick(5);
    assert.equal(stop().disabled, false, 'a failed stop enables the button again');
    assert.deepEqual(notes(page), ['Den Prozess gibt es nicht.']);
    stopFails = false;
    stop().click();
    await page.tick(5);
    page.emit('bg', { sid: 's1', info: { ...bg[0], running: false, code: 0 } });
    assert.match(pane(page, 'bg').querySelector('.tag').textContent, /^beendet, Code 0$/);
    assert.equal(stop(), undefined);
    assert.equal(page.$('nBg').hidden, true);
  });
});

test('preview: local addresses only, project files through the server, reload after a change', async () => {
  const answers = {
    ListFiles: [], Changes: [],
    Preview: (sid, path) => { if (path === 'fehlt.html') throw 'fehlt.html gibt es im Projekt nicht.'; return 'http://127.0.0.1:4567/' + path; },
  };
  await withPage({ answers }, async page => {
    await run(page, 'panel.js', 'openTab', 'web');
    assert.equal(page.$('web').hidden, true);
    assert.match(page.$('webEmpty').textContent, /^Zeig hier eine Webseite/);
    assert.equal(page.$('webOpen').disabled, true);

    for (const address of ['http://example.com/', 'http://localhost.evil.com/', 'https://127.0.0.1.nip.io/']) {
      await run(page, 'preview.js', 'showWeb', page.mod('view.js').cur, address);
    }
    assert.equal(notes(page).length, 3);
    assert.ok(notes(page).every(n => n === 'In der Vorschau gehen nur Projektdateien und Adressen auf diesem PC (localhost).'));
    await run(page, 'preview.js', 'showWeb', page.mod('view.js').cur, 'fehlt.html');
    assert.equal(notes(page).at(-1), 'fehlt.html gibt es im Projekt nicht.');
    assert.equal(page.called('Preview').length, 1);

    await run(page, 'preview.js', 'showWeb', page.mod('view.js').cur, '  http://localhost:5173/app  ');
    assert.equal(page.$('web').getAttribute('src'), 'http://localhost:5173/app');
    await run(page, 'preview.js', 'showWeb', page.mod('view.js').cur, '');
    assert.deepEqual(plain(page.called('Preview').at(-1)), ['Preview', 's1', 'index.html']);
    assert.equal(page.$('web').getAttribute('src'), 'http://127.0.0.1:4567/index.html');
    assert.equal(page.$('webUrl').value, 'index.html');
    assert.equal(page.$('web').getAttribute('sandbox'), 'allow-scripts allow-same-origin allow-forms allow-modals');

    page.$('webOpen').click();
    assert.deepEqual(plain(page.called('BrowserOpenURL').at(-1)), ['BrowserOpenURL', 'http://127.0.0.1:4567/index.html']);

    page.$('web').setAttribute('src', 'about:blank');
    page.emit('file', { sid: 's1' });
    page.emit('file', { sid: 's1' });
    await page.tick(300);
    assert.equal(page.$('web').getAttribute('src'), 'about:blank', 'the reload waits 500 ms');
    await page.tick(260);
    assert.equal(page.$('web').getAttribute('src'), 'http://127.0.0.1:4567/index.html');
  });
});
