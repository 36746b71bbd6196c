import test from 'node:test';
import assert from 'node:assert/strict';
import { assertSafe, loadModules } from './support.mjs';

const german = await loadModules({ stored: 'de' });
const english = await loadModules({ stored: 'en' });
const diff = (a, b) => german.diffLines(a, b);
const compact = rows => rows.map(r => (r.kind === 'gap' ? `~${r.count}` : r.kind.trim() + r.text));
const lines = n => Array.from({ length: n }, (_, i) => `line ${i + 1}`);

// Edit distance by dynamic programming, to check that the diff is minimal.
function editDistance(a, b) {
  const prev = new Array(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    let diag = 0;
    for (let j = 1; j <= b.length; j++) {
      const up = prev[j];
      prev[j] = a[i - 1] === b[j - 1] ? diag + 1 : Math.max(prev[j], prev[j - 1]);
      diag = up;
    }
  }
  return a.length + b.length - 2 * prev[b.length];
}

test('diffLines: rows, order and line numbers', () => {
  assert.deepEqual(diff('a', 'b'), [
    { kind: '-', text: 'a', old: 1, new: 0 },
    { kind: '+', text: 'b', old: 0, new: 1 },
  ]);
  assert.deepEqual(compact(diff('a\nb\nc\nd\n', 'a\nx\ny\nd\n')), ['a', '-b', '-c', '+x', '+y', 'd']);
  assert.deepEqual(diff('', ''), []);
  assert.deepEqual(compact(diff('', 'a\nb')), ['+a', '+b']);
  assert.deepEqual(compact(diff('a\nb\n', '')), ['-a', '-b']);
  // a trailing line feed does not make a line
  assert.deepEqual(compact(diff('a\nb\n', 'a\nb')), ['a', 'b']);
  assert.deepEqual(compact(diff('a\n\nb', 'a\nb')), ['a', '-', 'b']);
  const rows = diff('k\na\nb\nz', 'k\nb\nc\nz');
  assert.deepEqual(rows.map(r => [r.kind, r.old, r.new]), [[' ', 1, 1], ['-', 2, 0], [' ', 3, 2], ['+', 0, 3], [' ', 4, 4]]);
});

test('diffLines is minimal and reproduces both texts', () => {
  let seed = 7;
  const random = n => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  for (let round = 0; round < 300; round++) {
    const a = Array.from({ length: random(25) }, () => 'abcde'[random(5)]);
    const b = a.slice();
    for (let edits = random(8); edits > 0; edits--) {
      const at = random(b.length + 1);
      if (random(2) && b.length) b.splice(at, 1); else b.splice(at, 0, 'abcdef'[random(6)]);
    }
    const rows = diff(a.join('\n'), b.join('\n'));
    assert.deepEqual(rows.filter(r => r.kind !== '+').map(r => r.text), a);
    assert.deepEqual(rows.filter(r => r.kind !== '-').map(r => r.text), b);
    assert.equal(rows.filter(r => r.kind !== ' ').length, editDistance(a, b), `${a} → ${b}`);
  }
});

test('long lines that differ only in the middle are told apart', () => {
  const line = middle => `${'a'.repeat(40)}${middle}${'z'.repeat(60)}`;
  const old = [line('1'), line('2'), line('3'), 'end'].join('\n');
  const now = [line('1'), line('X'), line('3'), 'end'].join('\n');
  assert.deepEqual(diff(old, now).map(r => r.kind), [' ', '-', '+', ' ', ' ']);
  // many distinct lines that all look alike at both ends still pair up correctly
  const many = Array.from({ length: 3000 }, (_, i) => line(String(i)));
  const edited = many.slice();
  edited[1500] = line('edited');
  const rows = diff(many.join('\n'), edited.join('\n'));
  assert.deepEqual(rows.filter(r => r.kind !== ' ').map(r => r.kind + r.text), ['-' + line('1500'), '+' + line('edited')]);
});

test('diffLines gives up beyond 1200 edits: all old lines deleted, then all new added', () => {
  const a = lines(700).map(l => `old ${l}`);
  const b = lines(700).map(l => `new ${l}`);
  const rows = diff(['same', ...a, 'end'].join('\n'), ['same', ...b, 'end'].join('\n'));
  assert.equal(rows.length, 1402);
  assert.deepEqual(rows[0], { kind: ' ', text: 'same', old: 1, new: 1 });
  assert.ok(rows.slice(1, 701).every(r => r.kind === '-'));
  assert.ok(rows.slice(701, 1401).every(r => r.kind === '+'));
  assert.deepEqual(rows[1401], { kind: ' ', text: 'end', old: 702, new: 702 });
  // 1200 edits are still searched
  const near = diff(lines(600).map(l => `x${l}`).join('\n'), lines(600).join('\n'));
  assert.equal(near.length, 1200);
  const interleaved = diff(['k', ...lines(600).map(l => `x${l}`)].join('\n'), ['k', ...lines(600)].join('\n'));
  assert.equal(interleaved[0].kind, ' ');
});

test('foldDiff keeps three rows around changes and folds the rest', () => {
  const old = lines(21);
  const changed = old.slice();
  changed[10] = 'changed';
  const rows = german.foldDiff(diff(old.join('\n'), changed.join('\n')));
  assert.deepEqual(compact(rows),
    ['~7', 'line 8', 'line 9', 'line 10', '-line 11', '+changed', 'line 12', 'line 13', 'line 14', '~7']);
  assert.deepEqual(compact(german.foldDiff(diff('a\nb', 'a\nb'))), ['~2']);
  assert.deepEqual(compact(german.foldDiff(diff('a\nb\nc\nd\ne', 'X\nb\nc\nd\ne'))), ['-a', '+X', 'b', 'c', 'd', '~1']);
  // changes close together share their context
  const two = lines(10).slice();
  two[2] = 'A';
  two[7] = 'B';
  assert.equal(german.foldDiff(diff(lines(10).join('\n'), two.join('\n'))).filter(r => r.kind === 'gap').length, 0);
  const wide = german.foldDiff(diff(old.join('\n'), changed.join('\n')), 1);
  assert.deepEqual(compact(wide), ['~9', 'line 10', '-line 11', '+changed', 'line 12', '~9']);
});

test('diff statistics', () => {
  assert.deepEqual(german.diffStats('a\nb\nc', 'a\nB\nc\nd'), { add: 2, del: 1 });
});

test('the diff box folds, cuts and labels in both languages', () => {
  const old = lines(21);
  const changed = old.slice();
  changed[10] = 'changed';
  const html = german.diffBox(old.join('\n'), changed.join('\n'), 'a.txt');
  const root = assertSafe(assert, html);
  assert.deepEqual([...root.querySelectorAll('.dgap')].map(g => g.textContent), ['7 Zeilen unverändert', '7 Zeilen unverändert']);
  assert.equal(root.querySelectorAll('.drow.add').length, 1);
  assert.equal(root.querySelectorAll('.drow.del').length, 1);

  const one = english.diffBox('a\nb\nc\nd\ne', 'X\nb\nc\nd\ne', 'a.txt');
  assert.equal(assertSafe(assert, one).querySelector('.dgap').textContent, '1 line unchanged');

  const cut = german.diffBox('', lines(10).join('\n'), 'a.txt', 4);
  const cutRoot = assertSafe(assert, cut);
  assert.equal(cutRoot.querySelectorAll('.drow').length, 4);
  assert.equal(cutRoot.querySelector('.dgap').textContent, '6 weitere Zeilen');
  const cutOne = english.diffBox('', lines(5).join('\n'), 'a.txt', 4);
  assert.equal(assertSafe(assert, cutOne).querySelector('.dgap').textContent, '1 more line');
  assert.equal(german.diffBox('', lines(600).join('\n'), 'a.txt').split('class="drow').length - 1, 500);
});

test('the diff box highlights by path and keeps hostile content as text', () => {
  const hostile = '<script>alert(1)</script>\n<img src=x onerror=alert(1)>\n"\'&amp;';
  const root = assertSafe(assert, german.diffBox('', hostile, 'page.html'));
  assert.equal(root.querySelectorAll('script, img').length, 0);
  assert.deepEqual([...root.querySelectorAll('code')].map(c => c.textContent), hostile.split('\n'));
  assert.ok(root.querySelector('code span.k'));
  const js = assertSafe(assert, german.diffBox('', 'const a = 1', 'src/x.js'));
  assert.equal(js.querySelector('code span.k').textContent, 'const');
});

const PATCH = [
  'diff --git a/src/app.js b/src/app.js',
  'index 1111111..2222222 100644',
  '--- a/src/app.js',
  '+++ b/src/app.js',
  '@@ -1,3 +1,3 @@',
  ' const a = 1;',
  '-const b = 2;',
  '+const b = 3;',
  '@@ -10,2 +10,2 @@',
  ' x',
  '\\ No newline at end of file',
  'diff --git "a/docs/\\303\\274ber \\"q\\".md" "b/docs/\\303\\274ber \\"q\\".md"',
  'new file mode 100644',
  '--- /dev/null',
  '+++ "b/docs/\\303\\274ber \\"q\\".md"',
  '@@ -0,0 +1 @@',
  '+# <script>alert(1)</script>',
  'diff --git a/old name.txt b/new name.txt',
  'similarity index 90%',
  'rename from old name.txt',
  'rename to new name.txt',
  'diff --git a/gone.txt b/gone.txt',
  'deleted file mode 100644',
  '--- a/gone.txt',
  '+++ /dev/null',
  '@@ -1 +0,0 @@',
  '-bye',
  'diff --git a/logo.png b/logo.png',
  'new file mode 100644',
  'Binary files /dev/null and b/logo.png differ',
  '',
].join('\n');

test('the patch box shows files, notes, hunks and rows', () => {
  const root = assertSafe(assert, german.patchBox(PATCH));
  const shown = [...root.querySelectorAll('.diffbox > div')].map(el =>
    (el.classList.contains('dfile') ? 'file ' : el.classList.contains('dgap') ? 'gap ' : 'row ') +
    (el.querySelector('.dmark') ? el.querySelector('.dmark').textContent.trim() : '') +
    (el.querySelector('code') ? el.querySelector('code').textContent : el.textContent));
  assert.deepEqual(shown, [
    'file src/app.js',
    'row const a = 1;',
    'row -const b = 2;',
    'row +const b = 3;',
    'gap …',
    'row x',
    'file docs/über "q".md',
    'gap Neue Datei',
    'row +# <script>alert(1)</script>',
    'file old name.txt',
    'gap Umbenannt in new name.txt',
    'file gone.txt',
    'gap Gelöscht',
    'row -bye',
    'file logo.png',
    'gap Neue Datei',
    'gap Binärdatei',
  ]);
  assert.equal(root.querySelectorAll('script').length, 0);
  assert.equal(root.querySelector('.drow code span.k').textContent, 'const');
});

test('the patch box handles empty and overlong patches', () => {
  const blank = assertSafe(assert, german.patchBox('  \n '));
  assert.equal(blank.textContent, 'Keine Textänderungen.');
  assert.equal(assertSafe(assert, english.patchBox(null)).textContent, 'No text changes.');
  const long = ['diff --git a/a.txt b/a.txt', '@@ -1 +1 @@', ...lines(20).map(l => `+${l}`)].join('\n');
  const cut = assertSafe(assert, german.patchBox(long, 10));
  assert.equal(cut.querySelectorAll('.drow').length, 8);
  assert.equal(cut.querySelector('.dgap:last-child').textContent, 'Der Rest ist zu lang für die Anzeige.');
  const exact = assertSafe(assert, german.patchBox(long + '\n', 22));
  assert.equal(exact.querySelectorAll('.dgap').length, 1);
  const hostile = assertSafe(assert, german.patchBox('diff --git a/<img src=x onerror=alert(1)> b/x\n+<b>'));
  assert.equal(hostile.querySelector('.dfile').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(hostile.querySelectorAll('img, b').length, 0);
});
