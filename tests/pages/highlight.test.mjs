import test from 'node:test';
import assert from 'node:assert/strict';
import { assertSafe, loadModules } from './support.mjs';

const { highlight, langOf } = await loadModules({ stored: 'de' });

const ALL_NAMES = `js javascript mjs cjs jsx ts typescript tsx c h cpp cc hpp c++ cs csharp go golang java kt
  kotlin rs rust swift dart php scala glsl proto py python pyw ps1 psm1 powershell pwsh sh bash zsh shell
  dockerfile makefile console yaml yml toml ini cfg conf env properties json jsonc json5 css scss less sql
  lua html htm xml svg vue svelte xaml csproj diff patch`.trim().split(/\s+/);

// The pieces a span covers, as [class, text] with the text unescaped.
function spans(html) {
  const unescape = s => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'").replace(/&amp;/g, '&');
  return [...html.matchAll(/<span class="(\w)">([^<]*)<\/span>/g)].map(m => [m[1], unescape(m[2])]);
}
function plain(html) {
  return html.replace(/<span class="\w">/g, '').replace(/<\/span>/g, '')
    .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
}
const has = (html, cls, text) => spans(html).some(([c, t]) => c === cls && t === text);

const HOSTILE = [
  '<script>alert(1)</script>',
  '<img src=x onerror="alert(1)">',
  '"; alert(\'x\'); //',
  '&amp; &lt;b&gt; &#39;',
  '</span><span class="k" onclick=alert(1)>',
  '/* open comment <b>\n"open string <i>\n`open template ${x}\n"""open triple\n<!-- open\n<# open\n--[[ open',
  '<style>body{background:url(javascript:alert(1))}</style><script>let a = "</script>";</script>',
].join('\n');

test('highlighting never changes the text and only adds class spans', () => {
  for (const name of [...ALL_NAMES, 'unknown', '', 'JS', ' Python ']) {
    const html = highlight(HOSTILE, name);
    assert.equal(plain(html), HOSTILE, name);
    assertSafe(assert, html);
    assert.doesNotMatch(html.replace(/<span class="\w">|<\/span>/g, ''), /[<>"']/, name);
  }
});

test('unknown languages and very large code are only escaped', () => {
  assert.equal(highlight('if (a < b) return "x";', 'brainfuck'), 'if (a &lt; b) return &quot;x&quot;;');
  const big = 'const x = 1;\n'.repeat(20000);
  assert.ok(big.length > 200000);
  assert.equal(highlight(big, 'js'), big);
  const fits = big.slice(0, 200000);
  assert.notEqual(highlight(fits, 'js'), fits);
});

test('each family colours its constructs', () => {
  const cases = [
    // language, code, class, text that must be one span of that class
    ['js', 'const a = 1; // note', 'k', 'const'],
    ['js', 'const a = 1; // note', 'c', '// note'],
    ['ts', 'let s = `a ${b}`;', 's', '`a ${b}`'],
    ['js', 'foo(0x1F_FF)', 'f', 'foo'],
    ['js', 'foo(0x1F_FF)', 'n', '0x1F_FF'],
    ['js', 'x = 1_000.5e-3', 'n', '1_000.5e-3'],
    ['js', "'it\\'s' + 1", 's', "'it\\'s'"],
    ['js', '/* a\nb', 'c', '/* a\nb'],
    ['go', 'x := `raw\nstring`', 's', '`raw\nstring`'],
    ['cpp', '#include <vector>', 'k', '#include'],
    ['rs', 'fn main() { let mut v = 0b1010; }', 'k', 'mut'],
    ['rs', 'fn main() { let mut v = 0b1010; }', 'n', '0b1010'],
    ['py', '@app.route("/")\ndef f(): pass', 'p', '@app.route'],
    ['py', 'x = rb"""a\n"b"\n"""', 's', 'rb"""a\n"b"\n"""'],
    ['py', 'x = f"""never closed\nstill', 's', 'f"""never closed\nstill'],
    ['py', 'None # comment', 'c', '# comment'],
    ['ps1', 'Get-ChildItem $env:PATH', 'f', 'Get-ChildItem'],
    ['ps1', 'Get-ChildItem $env:PATH', 'p', '$env:PATH'],
    ['ps1', 'FOREACH ($x in $y) {}', 'k', 'FOREACH'],
    ['ps1', 'if ($a -EQ 1) {}', 'k', '-EQ'],
    ['ps1', '<# block\ncomment #> 1', 'c', '<# block\ncomment #>'],
    ['ps1', '"a `" b"', 's', '"a `" b"'],
    ['sh', 'echo ${HOME} # done', 'p', '${HOME}'],
    ['sh', 'echo ${HOME} # done', 'c', '# done'],
    ['sh', 'if [ -f x ]; then fi', 'k', 'then'],
    ['yaml', '  - name: web\n    enabled: true', 'p', 'name'],
    ['yaml', '  - name: web\n    enabled: true', 'k', 'true'],
    ['ini', '[server]\nport = 8080 ; local', 'p', '[server]'],
    ['ini', '[server]\nport = 8080 ; local', 'c', '; local'],
    ['ini', '[server]\nport = 8080 ; local', 'n', '8080'],
    ['json', '{"key": "value", "n": -1.5e3, "b": null}', 'p', '"key"'],
    ['json', '{"key": "value", "n": -1.5e3, "b": null}', 's', '"value"'],
    ['json', '{"key": "value", "n": -1.5e3, "b": null}', 'k', 'null'],
    ['css', '@media print { .box { color: #fff !important; margin: 4px } }', 'k', '@media'],
    ['css', '@media print { .box { color: #fff !important; margin: 4px } }', 'f', '.box'],
    ['css', '@media print { .box { color: #fff !important; margin: 4px } }', 'p', 'color'],
    ['css', '@media print { .box { color: #fff !important; margin: 4px } }', 'n', '#fff'],
    ['css', '@media print { .box { color: #fff !important; margin: 4px } }', 'n', '4px'],
    ['css', '@media print { .box { color: #fff !important; margin: 4px } }', 'k', '!important'],
    ['css', ':root { --gap: 50%; }', 'p', '--gap'],
    ['sql', 'select * FROM t where a = \'x\' -- note', 'k', 'FROM'],
    ['sql', 'select * FROM t where a = \'x\' -- note', 'c', '-- note'],
    ['lua', '--[[ block\n]] local t = f(1)', 'c', '--[[ block\n]]'],
    ['lua', '--[[ block\n]] local t = f(1)', 'f', 'f'],
    ['html', '<!-- c --><a href="x" data-v="y">&amp;</a>', 'c', '<!-- c -->'],
    ['html', '<!-- c --><a href="x" data-v="y">&amp;</a>', 'k', '<a'],
    ['html', '<!-- c --><a href="x" data-v="y">&amp;</a>', 'p', 'data-v'],
    ['html', '<!-- c --><a href="x" data-v="y">&amp;</a>', 's', '"x"'],
    ['html', '<!-- c --><a href="x" data-v="y">&amp;</a>', 'n', '&amp;'],
    ['html', '<!-- c --><a href="x" data-v="y">&amp;</a>', 'k', '</a'],
    ['vue', '<div :class="{a: b}" @click="go">', 'p', ':class'],
    ['diff', '@@ -1 +1 @@\n-old\n+new\n same', 'k', '@@ -1 +1 @@'],
    ['diff', '@@ -1 +1 @@\n-old\n+new\n same', 'x', '-old'],
    ['diff', '@@ -1 +1 @@\n-old\n+new\n same', 's', '+new'],
  ];
  for (const [lang, code, cls, text] of cases) {
    const html = highlight(code, lang);
    assert.ok(has(html, cls, text), `${lang}: expected ${cls} span ${JSON.stringify(text)} in ${html}`);
  }
});

test('some look-alikes stay uncoloured', () => {
  const cases = [
    ['sh', 'a#b', 'c'], // a hash inside a word is no comment
    ['ini', 'url=http://x#y', 'c'],
    ['py', 'true', 'k'], // Python keywords are case-sensitive
    ['js', 'x1 = y2', 'n'], // digits inside names are no numbers
    ['css', 'a:hover { }', 'p'], // a pseudo-class is no property
  ];
  for (const [lang, code, cls] of cases) {
    assert.ok(!spans(highlight(code, lang)).some(([c]) => c === cls), `${lang}: ${code} has no ${cls} span`);
  }
});

test('script and style elements inside markup use their own families', () => {
  const html = highlight('<script type="module">const a = "<b>";</script><style>.x { color: red; }</style><p>const</p>', 'html');
  assert.ok(has(html, 'k', '<script'));
  assert.ok(has(html, 'k', 'const'));
  assert.ok(has(html, 's', '"<b>"'));
  assert.ok(has(html, 'k', '</script'));
  assert.ok(has(html, 'f', '.x'));
  assert.ok(has(html, 'p', 'color'));
  // outside the script, "const" is plain text
  assert.equal(spans(html).filter(([c, t]) => t === 'const').length, 1);
  // an unclosed script runs to the end
  assert.ok(has(highlight('<script>let x = 1', 'html'), 'k', 'let'));
});

test('pathological inputs finish and stay intact', () => {
  const inputs = [
    '"'.repeat(40000), "'''".repeat(15000), '"\\'.repeat(20000), '/*'.repeat(20000), '<#'.repeat(20000),
    '<'.repeat(20000) + 'a='.repeat(10000), '<script '.repeat(5000), '<style>'.repeat(5000) + '<!--'.repeat(5000),
    'a'.repeat(40000), '$'.repeat(40000), '${'.repeat(20000), '&' + 'a'.repeat(40000),
    ' '.repeat(40000) + 'x', '-'.repeat(40000), 'a-'.repeat(20000), 'a: '.repeat(15000), '.a '.repeat(15000),
    '#'.repeat(40000), '@a.'.repeat(15000), '1'.repeat(40000) + '.', '+\n-\n@@\n'.repeat(5000),
  ];
  const families = ['js', 'cpp', 'py', 'ps1', 'sh', 'yaml', 'json', 'css', 'sql', 'lua', 'html', 'diff'];
  for (const input of inputs) {
    for (const lang of families) assert.equal(plain(highlight(input, lang)), input, lang);
  }
});

test('langOf takes the extension, or the whole name without one', () => {
  const cases = [
    ['src/Main.JS', 'js'],
    ['Makefile', 'makefile'],
    ['C:\\work\\tool.Py', 'py'],
    ['dir.d/Dockerfile', 'dockerfile'],
    ['.gitignore', 'gitignore'],
    ['archive.tar.gz', 'gz'],
    ['', ''],
  ];
  for (const [path, want] of cases) assert.equal(langOf(path), want, path);
  assert.equal(langOf(undefined), '');
});
