// Timings of the page libraries on realistic inputs. Goals: diffLines under
// 50 ms for both files, markdown of a 30 KB answer under 5 ms.
// Run: node bench/pages/run.mjs

import { register } from 'node:module';

// The page modules as the page tests load them.
register('../../tests/pages/module_hooks.mjs', import.meta.url);
const { diffLines } = await import('../../frontend/pages/diff.js');
const { markdown } = await import('../../frontend/pages/markdown.js');

let seed = 42;
function random(n) {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
}

function codeFile(lines, tag) {
  const out = [];
  for (let i = 0; i < lines; i++) {
    const indent = ' '.repeat(2 * (i % 4));
    out.push(i % 9 === 0 ? '' : `${indent}const ${tag}${i} = compute(${i}, "item ${i}", options); // step ${i % 17}`);
  }
  return out.join('\n') + '\n';
}

function scatteredChanges(text, count) {
  const lines = text.split('\n');
  for (let c = 0; c < count; c++) {
    const at = random(lines.length - 1);
    const kind = random(3);
    if (kind === 0) lines[at] = lines[at].replace('compute', 'recompute');
    else if (kind === 1) lines.splice(at, 0, `  log("inserted ${c}");`);
    else lines.splice(at, 1);
  }
  return lines.join('\n');
}

function answer(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const block = [
      `## Schritt ${i + 1}: Änderungen an \`src/module${i}.js\``,
      `Ich habe **die Funktion** \`load${i}\` angepasst, damit sie *auch* leere Listen verträgt. ` +
        `Details stehen in der [Dokumentation](https://example.com/docs/${i}) und im Bild ![Plan](docs/plan${i}.png).`,
      '',
      `- Prüft jetzt \`items.length\` vor dem Zugriff`,
      `- Gibt bei Fehlern eine klare Meldung aus`,
      `1. Test ergänzt`,
      `2. README aktualisiert`,
      '',
      '```js',
      `export function load${i}(items) {`,
      '  if (!items || items.length === 0) return [];',
      `  return items.map(item => ({ id: item.id, name: String(item.name).trim(), n: ${i} * 2 }));`,
      '}',
      '```',
      '',
      '| Datei | Zeilen | Status |',
      '|---|---:|---|',
      `| src/module${i}.js | ${i * 3 + 12} | geändert |`,
      `| test/module${i}.test.js | ${i + 40} | neu |`,
      '',
      '> Hinweis: Die alte Schnittstelle bleibt erhalten.',
      '',
    ].join('\n');
    parts.push(block);
    size += Buffer.byteLength(block);
  }
  return parts.join('\n');
}

function measure(label, fn, runs) {
  for (let i = 0; i < 5; i++) fn();
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`${label.padEnd(52)} median ${median.toFixed(2).padStart(7)} ms   min ${times[0].toFixed(2).padStart(7)} ms   max ${times[times.length - 1].toFixed(2).padStart(7)} ms`);
  return median;
}

const base5k = codeFile(5000, 'value');
const changed5k = scatteredChanges(base5k, 100);
const old20k = codeFile(20000, 'oldName');
const new20k = codeFile(20000, 'newName');
const text30k = answer(30 * 1024);
// Worst case for the search: every line is shared, only the order differs, so it
// runs to its bound of 1200 edits before giving up.
const shuffled20k = (() => {
  const lines = old20k.split('\n');
  for (let i = lines.length - 1; i > 0; i--) {
    const j = random(i + 1);
    [lines[i], lines[j]] = [lines[j], lines[i]];
  }
  return lines.join('\n');
})();

const rows5k = diffLines(base5k, changed5k);
const rows20k = diffLines(old20k, new20k);
console.log(`5,000 lines, 100 scattered changes: ${rows5k.filter(r => r.kind !== ' ').length} changed rows`);
console.log(`20,000 lines rewritten: ${rows20k.filter(r => r.kind !== ' ').length} changed rows`);
console.log(`markdown answer: ${Buffer.byteLength(text30k)} bytes, ${markdown(text30k).length} characters of HTML`);
console.log('');
measure('diffLines 5,000 lines, 100 scattered changes', () => diffLines(base5k, changed5k), 50);
measure('diffLines 20,000 lines rewritten in full', () => diffLines(old20k, new20k), 30);
measure('diffLines 20,000 lines reordered (search to bound)', () => diffLines(old20k, shuffled20k), 30);
measure('markdown 30 KB answer', () => markdown(text30k), 200);
