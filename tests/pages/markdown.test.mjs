import test from 'node:test';
import assert from 'node:assert/strict';
import { assertSafe, fragment, loadModules } from './support.mjs';

const german = await loadModules({ stored: 'de' });
const english = await loadModules({ stored: 'en' });
const md = (text, page = german) => page.markdown(text);
const dom = text => assertSafe(assert, md(text));
const text = html => fragment(html).textContent;

test('hostile answers stay text', () => {
  const cases = [
    '<script>alert(1)</script>',
    '<style>body{display:none}</style>',
    '<img src=x onerror=alert(1)>',
    '<a href="javascript:alert(1)">x</a>',
    '<svg onload=alert(1)>',
    '<iframe src="https://evil.example"></iframe>',
    '"><script>alert(1)</script>',
    "'><b onmouseover=alert(1)>",
    '&lt;script&gt;alert(1)&lt;/script&gt;',
    '&#60;script&#62; &amp; &quot;',
    '**<b>bold</b>** *<i>em</i>* `<code>`',
    '# <h1>x</h1>\n> <blockquote>\n- <li>\n| <th> | b |\n|---|---|\n| <td> | c |',
    '```<script>\nalert(1)\n```',
    '```js\n</code></pre><script>alert(1)</script>\n```',
    '```\nunclosed fence <script>',
    '**unclosed strong <i>\n*unclosed em <b>',
    '[x](https://ok.example/"onmouseover="alert(1))',
    "[x](https://ok.example/'onmouseover='alert(1))",
    '[<img src=x onerror=alert(1)>](https://ok.example)',
    '![" onerror="alert(1)](pic.png)',
    '![x](" onerror="alert(1).png)',
    '![x](a.png"><script>alert(1)</script>)',
    'text\u0000with\u0000nul \u00000\u0000 markers',
  ];
  for (const input of cases) {
    const root = dom(input);
    assert.equal(root.querySelectorAll('script, style, iframe, svg').length, 0, input);
  }
  assert.equal(text(md('<script>alert(1)</script>')), '<script>alert(1)</script>');
  assert.equal(text(md('&amp; &lt;b&gt;')), '&amp; &lt;b&gt;');
  assert.equal(text(md('a\u0000b')), 'a\uFFFDb');
});

test('only web addresses become links', () => {
  const links = input => [...dom(input).querySelectorAll('a')].map(a => a.getAttribute('href'));
  assert.deepEqual(links('[Docs](https://example.com/a?b=1&c=2)'), ['https://example.com/a?b=1&c=2']);
  assert.deepEqual(links('[x](HTTP://EXAMPLE.COM)'), ['HTTP://EXAMPLE.COM']);
  for (const scheme of ['javascript:alert(1)', 'JavaScript:alert(1)', 'vbscript:msgbox(1)',
    'data:text/html;base64,PHNjcmlwdD4=', 'file:///etc/passwd', '//evil.example', ' https://x.example']) {
    assert.deepEqual(links(`[click](${scheme})`), [], scheme);
  }
  const anchor = dom('see [the **docs**](https://example.com)').querySelector('a');
  assert.equal(anchor.getAttribute('target'), '_blank');
  assert.equal(anchor.querySelector('strong').textContent, 'docs');
  // a quote in the address stays inside the attribute
  const quoted = dom('[x](https://ok.example/"onmouseover="alert(1))').querySelector('a');
  assert.equal(quoted.getAttribute('href'), 'https://ok.example/"onmouseover="alert(1');
  assert.equal(quoted.getAttribute('onmouseover'), null);
});

test('images: project paths become placeholders, web images become links', () => {
  const root = dom('![Chart](out/chart.png) and ![Logo](https://example.com/logo.png)');
  const img = root.querySelector('img');
  assert.equal(img.className, 'pic');
  assert.equal(img.getAttribute('data-src'), 'out/chart.png');
  assert.equal(img.getAttribute('alt'), 'Chart');
  assert.equal(img.getAttribute('src'), null);
  assert.equal(root.querySelectorAll('img').length, 1);
  assert.equal(root.querySelector('a').getAttribute('href'), 'https://example.com/logo.png');
  assert.equal(root.querySelector('a').textContent, 'Logo');
  const odd = dom('![x](javascript:alert(1))');
  assert.equal(odd.querySelectorAll('img, a').length, 0);
  const quoted = dom('![x](" onerror="go.png)').querySelector('img');
  assert.equal(quoted.getAttribute('data-src'), '" onerror="go.png');
  assert.equal(quoted.getAttribute('onerror'), null);
});

test('inline code, strong and emphasis', () => {
  assert.equal(md('use `**x** <b>` here'), '<p>use <code>**x** &lt;b&gt;</code> here</p>');
  assert.equal(md('**bold** and *em*'), '<p><strong>bold</strong> and <em>em</em></p>');
  const cases = [
    // text, has emphasis
    ['(*yes*)', true],
    ['*yes*.', true],
    ['a *yes*, b', true],
    ['a*b*c', false],
    ['* no*', false],
    ['*no *x', false],
    ['2*3*4', false],
    ['**', false],
  ];
  for (const [input, want] of cases) assert.equal(dom(input).querySelector('em') !== null, want, input);
  assert.equal(md('**never closed'), '<p>**never closed</p>');
  assert.equal(md('`` empty'), '<p>`` empty</p>');
});

test('blocks: headings, rules, quotes, tables, paragraphs', () => {
  assert.equal(md('# One\n## Two\n#### Four\n####### Seven'),
    '<h1>One</h1><h2>Two</h2><h3>Four</h3><p>####### Seven</p>');
  assert.equal(md('a\n---\n* * *\n___'), '<p>a</p><hr><hr><hr>');
  assert.equal(md('> one\n>two\n> > three\nafter'), '<blockquote>one<br>two<br>&gt; three</blockquote><p>after</p>');
  assert.equal(md('line one\nline two\n\nnext'), '<p>line one<br>line two</p><p>next</p>');
  assert.equal(md('\r\nwin\r\ndows\r\n'), '<p>win<br>dows</p>');
  const table = dom('| Name | *Wert* |\n|:---|---:|\n| a | `1` |\nb | 2\nafter');
  assert.deepEqual([...table.querySelectorAll('th')].map(c => c.innerHTML), ['Name', '<em>Wert</em>']);
  assert.deepEqual([...table.querySelectorAll('tbody tr')].map(r => r.textContent), ['a1', 'b2']);
  assert.equal(table.querySelector('p').textContent, 'after');
  // a pipe without a separator line below is plain text
  assert.equal(md('a | b\nc | d'), '<p>a | b<br>c | d</p>');
});

test('lists', () => {
  assert.equal(md('- one\n\n- two'), '<ul><li>one</li><li>two</li></ul>');
  assert.equal(md('3. three\n4) four'), '<ol start="3"><li>three</li><li>four</li></ol>');
  assert.equal(md('1. one'), '<ol><li>one</li></ol>');
  assert.equal(md('- a\n  more of a\n- b'), '<ul><li>a<br>more of a</li><li>b</li></ul>');
  assert.equal(md('text\n- item'), '<p>text</p><ul><li>item</li></ul>');
  assert.equal(md('- item\ntext'), '<ul><li>item</li></ul><p>text</p>');
  assert.equal(md('- a\n1. b'), '<ul><li>a</li></ul><ol><li>b</li></ol>');
  assert.equal(md('- a\n\n\n- b'), '<ul><li>a</li></ul><ul><li>b</li></ul>');
  assert.equal(md('+ *x*'), '<ul><li><em>x</em></li></ul>');
});

test('fenced code is highlighted under a header with a copy button', () => {
  const root = dom('```js\nconst a = "<b>";\n```\nafter');
  const block = root.querySelector('.codeblock');
  assert.equal(block.querySelector('.codehead span').textContent, 'js');
  const copy = block.querySelector('button.copy');
  assert.equal(copy.textContent, 'Kopieren');
  assert.ok(copy.hasAttribute('data-copy'));
  assert.equal(block.querySelector('code').textContent, 'const a = "<b>";');
  assert.ok(block.querySelector('code span.k'));
  assert.equal(root.querySelector('p').textContent, 'after');

  const plain = dom('  ```\n# not a heading\n- not a list\n  ```').querySelector('.codeblock');
  assert.equal(plain.querySelector('.codehead span').textContent, 'Code');
  assert.equal(plain.querySelector('code').textContent, '# not a heading\n- not a list');

  const open = dom('```python\nprint(1)\n\n- still code');
  assert.equal(open.querySelector('code').textContent, 'print(1)\n\n- still code');
  assert.equal(open.querySelectorAll('ul').length, 0);

  assert.equal(fragment(md('```\nx\n```', english)).querySelector('button').textContent, 'Copy');
});

test('very long lines and many markers stay linear and safe', () => {
  const inputs = [
    '['.repeat(50000),
    '[a]('.repeat(12000),
    '![a](b'.repeat(8000),
    '[a](https://x'.repeat(4000),
    '*'.repeat(50000),
    '**a'.repeat(15000),
    ' *a'.repeat(15000),
    '`'.repeat(50000),
    '|'.repeat(20000) + '\n|-|\n' + '|'.repeat(20000),
    '> '.repeat(25000),
    '#'.repeat(50000),
    '- '.repeat(25000),
    '&<>"\''.repeat(10000),
  ];
  for (const input of inputs) {
    const html = md(input);
    assertSafe(assert, html);
  }
});
