// Line diff with folding, and the two displays built on it: the diff box for
// old/new texts and the patch box for git's patch output.

import { escapeHtml, highlight, langOf } from './highlight.js';
import { tx } from './lang.js';

const DIFF_MAX_EDITS = 1200;
const DIFF_CONTEXT = 3;

function diffSplit(text) {
  const s = text == null ? '' : String(text);
  if (s === '') return [];
  const lines = s.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// Myers' greedy search over line ids. Returns the edit script as
// [op, index] pairs from the end backwards (op: 0 same, 1 deleted, 2 added),
// or null when more than DIFF_MAX_EDITS edits would be needed.
function diffMyers(a, b) {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, DIFF_MAX_EDITS);
  const off = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace = [];
  for (let d = 0; d <= max; d++) {
    trace.push(v.slice(off - d - 1, off + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) { x++; y++; }
      v[off + k] = x;
      if (x >= n && y >= m) return diffBacktrack(trace, d, n, m);
    }
  }
  return null;
}

function diffBacktrack(trace, dist, n, m) {
  const ops = [];
  let x = n;
  let y = m;
  for (let d = dist; d > 0; d--) {
    const vs = trace[d];
    const at = k => vs[k + d + 1];
    const k = x - y;
    const prevK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) { x--; y--; ops.push(0, x); }
    if (x === prevX) ops.push(2, y - 1); else ops.push(1, x - 1);
    x = prevX;
    y = prevY;
  }
  while (x > 0) { x--; ops.push(0, x); }
  return ops;
}

// Line texts become small integers so that the search compares numbers. A plain
// open-addressing table on an FNV-1a hash is faster than a Map here.
function diffIds(a, a0, a1, b, b0, b1) {
  const imul = Math.imul;
  let size = 16;
  while (size < 2 * (a1 - a0 + b1 - b0)) size *= 2;
  const mask = size - 1;
  const slots = new Int32Array(size).fill(-1);
  const texts = [];
  const idOf = text => {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) h = imul(h ^ text.charCodeAt(i), 0x01000193);
    // FNV's low bits barely differ between similar lines; mix them before masking.
    h = imul(h ^ (h >>> 16), 0x85ebca6b);
    h = imul(h ^ (h >>> 13), 0xc2b2ae35);
    for (h = (h ^ (h >>> 16)) & mask; ; h = (h + 1) & mask) {
      const id = slots[h];
      if (id < 0) {
        slots[h] = texts.length;
        texts.push(text);
        return texts.length - 1;
      }
      if (texts[id] === text) return id;
    }
  };
  const x = new Int32Array(a1 - a0);
  const y = new Int32Array(b1 - b0);
  for (let i = a0; i < a1; i++) x[i - a0] = idOf(a[i]);
  for (let i = b0; i < b1; i++) y[i - b0] = idOf(b[i]);
  return { x, y, kinds: texts.length };
}

// Every edit script needs at least n + m - 2 * (lines the two sides share) edits;
// when that is already beyond the bound, the search cannot succeed.
function diffHopeless(a, b, kinds) {
  const count = new Int32Array(kinds);
  for (let i = 0; i < a.length; i++) count[a[i]]++;
  let shared = 0;
  for (let i = 0; i < b.length; i++) {
    if (count[b[i]] > 0) { count[b[i]]--; shared++; }
  }
  return a.length + b.length - 2 * shared > DIFF_MAX_EDITS;
}

// The edit script for a[a0..a1) against b[b0..b1), or null when there is none
// within the bound.
function diffScript(a, a0, a1, b, b0, b1) {
  if (a0 === a1 || b0 === b1) return null;
  const { x, y, kinds } = diffIds(a, a0, a1, b, b0, b1);
  return diffHopeless(x, y, kinds) ? null : diffMyers(x, y);
}

// Rows carry kind (" ", "+", "-"), text, and the old and new line numbers
// (0 where the row has none: added rows have no old, deleted rows no new number).
export function diffLines(oldText, newText) {
  const a = diffSplit(oldText);
  const b = diffSplit(newText);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let endA = a.length;
  let endB = b.length;
  while (endA > head && endB > head && a[endA - 1] === b[endB - 1]) { endA--; endB--; }

  const ops = diffScript(a, head, endA, b, head, endB);
  const middle = ops ? ops.length / 2 : endA - head + endB - head;
  // Filled by index: far cheaper than growing the list row by row on large files.
  const rows = new Array(head + middle + a.length - endA);
  let r = 0;
  let oldNo = 0;
  let newNo = 0;
  const same = text => { rows[r++] = { kind: ' ', text, old: ++oldNo, new: ++newNo }; };
  const deleted = text => { rows[r++] = { kind: '-', text, old: ++oldNo, new: 0 }; };
  const added = text => { rows[r++] = { kind: '+', text, old: 0, new: ++newNo }; };

  for (let i = 0; i < head; i++) same(a[i]);
  if (ops) {
    for (let i = ops.length - 2; i >= 0; i -= 2) {
      const at = head + ops[i + 1];
      if (ops[i] === 0) same(a[at]);
      else if (ops[i] === 1) deleted(a[at]);
      else added(b[at]);
    }
  } else {
    for (let i = head; i < endA; i++) deleted(a[i]);
    for (let i = head; i < endB; i++) added(b[i]);
  }
  for (let i = endA; i < a.length; i++) same(a[i]);
  return rows;
}

// Unchanged stretches away from any change become one gap row {kind: "gap", count}.
export function foldDiff(rows, context = DIFF_CONTEXT) {
  const n = rows.length;
  const keep = new Uint8Array(n);
  let last = -Infinity;
  for (let i = 0; i < n; i++) {
    if (rows[i].kind !== ' ') last = i;
    if (i - last <= context) keep[i] = 1;
  }
  let next = Infinity;
  for (let i = n - 1; i >= 0; i--) {
    if (rows[i].kind !== ' ') next = i;
    if (next - i <= context) keep[i] = 1;
  }
  const out = [];
  for (let i = 0; i < n;) {
    if (keep[i]) { out.push(rows[i++]); continue; }
    let j = i;
    while (j < n && !keep[j]) j++;
    out.push({ kind: 'gap', count: j - i });
    i = j;
  }
  return out;
}

export function diffStats(oldText, newText) {
  let add = 0;
  let del = 0;
  for (const row of diffLines(oldText, newText)) {
    if (row.kind === '+') add++;
    else if (row.kind === '-') del++;
  }
  return { add, del };
}

const DIFF_BOX_STYLE = 'max-height:380px;overflow:auto;font-size:13px;' +
  "font-family:'Cascadia Code',Consolas,monospace";

function diffGapHtml(text, extra) {
  return '<div class="dgap' + (extra ? ' ' + extra : '') + '">' + escapeHtml(text) + '</div>';
}

function diffRowHtml(mark, html) {
  const cls = mark === '+' ? ' add' : mark === '-' ? ' del' : '';
  return '<div class="drow' + cls + '"><span class="dmark" style="display:inline-block;width:28px;' +
    'text-align:center">' + escapeHtml(mark === '+' || mark === '-' ? mark : ' ') +
    '</span><code style="white-space:pre">' + (html || ' ') + '</code></div>';
}

function diffCount(n, one, more) {
  return n + ' ' + tx(n === 1 ? one : more);
}

export function diffBox(oldText, newText, path, maxRows = 500) {
  const rows = foldDiff(diffLines(oldText, newText), DIFF_CONTEXT);
  const lang = langOf(path);
  const shown = Math.min(rows.length, maxRows);
  let html = '';
  for (let i = 0; i < shown; i++) {
    const row = rows[i];
    html += row.kind === 'gap'
      ? diffGapHtml(tx('{0} unverändert', diffCount(row.count, 'Zeile', 'Zeilen')))
      : diffRowHtml(row.kind, highlight(row.text, lang));
  }
  if (rows.length > shown) html += diffGapHtml(diffCount(rows.length - shown, 'weitere Zeile', 'weitere Zeilen'));
  return '<div class="diffbox" style="' + DIFF_BOX_STYLE + '">' + html + '</div>';
}

// Git writes unusual paths in double quotes with C escapes; octal escapes are UTF-8 bytes.
function diffUnquote(text) {
  const utf8 = new TextEncoder();
  const named = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13 };
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch !== '\\' || i + 1 === text.length) {
      bytes.push(...utf8.encode(ch));
      continue;
    }
    const next = text[++i];
    const octal = /^[0-7]{3}/.exec(text.slice(i, i + 3));
    if (octal) { bytes.push(parseInt(octal[0], 8)); i += 2; }
    else if (next in named) bytes.push(named[next]);
    else bytes.push(...utf8.encode(next));
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

const PATCH_FILE = /^diff --git (?:"a\/((?:[^"\\]|\\.)*)"|a\/(.*?)) (?:"b\/(?:[^"\\]|\\.)*"|b\/.*)$/;

export function patchBox(patch, maxLines = 1500) {
  const box = inner => '<div class="diffbox patch" style="' + DIFF_BOX_STYLE + '">' + inner + '</div>';
  const text = patch == null ? '' : String(patch);
  if (text.trim() === '') return box(diffGapHtml(tx('Keine Textänderungen.')));
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  let html = '';
  let lang = '';
  let header = false;
  for (let i = 0; i < lines.length; i++) {
    if (i >= maxLines) {
      html += diffGapHtml(tx('Der Rest ist zu lang für die Anzeige.'));
      break;
    }
    const line = lines[i];
    if (line.startsWith('diff --git ')) {
      const m = PATCH_FILE.exec(line);
      const path = m ? (m[1] !== undefined ? diffUnquote(m[1]) : m[2]) : line.slice(11);
      lang = langOf(path);
      header = true;
      html += diffGapHtml(path, 'dfile');
    } else if (line.startsWith('@@')) {
      if (!header) html += diffGapHtml('…');
      header = false;
    } else if (header) {
      if (line.startsWith('new file')) html += diffGapHtml(tx('Neue Datei'));
      else if (line.startsWith('deleted file')) html += diffGapHtml(tx('Gelöscht'));
      else if (line.startsWith('rename to')) html += diffGapHtml(tx('Umbenannt in {0}', line.slice(10)));
      else if (line.startsWith('Binary')) html += diffGapHtml(tx('Binärdatei'));
    } else if (line !== '' && !line.startsWith('\\')) {
      html += diffRowHtml(line[0], highlight(line.slice(1), lang));
    }
  }
  return box(html);
}
