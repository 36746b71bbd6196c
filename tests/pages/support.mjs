'use strict';
// Loads the page scripts the way the window does: classic scripts in one global
// scope, in page order, either into a bare context or into a jsdom window.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM } = require('jsdom');

const DIST = path.join(__dirname, '..', '..', 'frontend', 'pages');
const SCRIPTS = ['lang-en.js', 'lang.js', 'highlight.js', 'markdown.js', 'diff.js'];
const SOURCES = new Map(SCRIPTS.map(name => [name, fs.readFileSync(path.join(DIST, name), 'utf8')]));

function runScripts(context) {
  for (const [name, source] of SOURCES) vm.runInContext(source, context, { filename: name });
}

// A bare context: storage holds `stored` (null for nothing; 'throw' makes it fail),
// the web view reports `language`.
function loadScripts({ stored = 'de', language = 'de-AT' } = {}) {
  const items = new Map(stored === null || stored === 'throw' ? [] : [['lang', stored]]);
  const localStorage = {
    getItem(key) {
      if (stored === 'throw') throw new Error('storage off');
      return items.has(key) ? items.get(key) : null;
    },
    setItem(key, value) {
      if (stored === 'throw') throw new Error('storage off');
      items.set(key, String(value));
    },
  };
  const context = vm.createContext({ localStorage, navigator: { language }, TextEncoder, TextDecoder });
  runScripts(context);
  const run = code => vm.runInContext(code, context);
  return { context, run, items };
}

// A jsdom window with the given body; scripts run after the body exists.
function loadWindow({ body = '', stored = null, language = 'de-AT' } = {}) {
  const dom = new JSDOM(`<!DOCTYPE html><html lang="de"><head></head><body>${body}</body></html>`, {
    url: 'http://localhost/',
    runScripts: 'outside-only',
  });
  if (stored !== null) dom.window.localStorage.setItem('lang', stored);
  Object.defineProperty(dom.window.navigator, 'language', { value: language, configurable: true });
  runScripts(dom.getInternalVMContext());
  return dom;
}

// Every element and attribute that the libraries may produce. Anything else in
// their output means that input leaked into markup.
const ALLOWED = {
  p: [], br: [], strong: [], em: [], pre: [], hr: [], ul: [], li: [], blockquote: [],
  h1: [], h2: [], h3: [], table: [], thead: [], tbody: [], tr: [], th: [], td: [],
  code: ['style'], span: ['class', 'style'], div: ['class', 'style'],
  a: ['href', 'target', 'rel'], img: ['class', 'data-src', 'alt'], ol: ['start'],
  button: ['type', 'class', 'data-copy'],
};
const CLASSES = {
  span: /^(?:[csknfpx]|add|del|dmark|dstat)$/,
  div: /^(?:codeblock|codehead|diffbox|diffbox patch|drow|drow add|drow del|dgap|dgap dfile)$/,
  img: /^pic$/,
  button: /^copy$/,
};
const FIXED_STYLES = new Set([
  'white-space:pre',
  'display:inline-block;width:28px;text-align:center',
  "max-height:380px;overflow:auto;font-size:13px;font-family:'Cascadia Code',Consolas,monospace",
]);

function fragment(html) {
  return JSDOM.fragment(html);
}

function assertSafe(assert, html) {
  const root = fragment(html);
  for (const el of root.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase();
    assert.ok(Object.prototype.hasOwnProperty.call(ALLOWED, tag), `unexpected element <${tag}> in ${html.slice(0, 200)}`);
    for (const attr of el.attributes) {
      assert.ok(ALLOWED[tag].includes(attr.name), `unexpected attribute ${attr.name} on <${tag}>`);
      if (attr.name === 'href') assert.match(attr.value, /^https?:\/\//i);
      if (attr.name === 'style') assert.ok(FIXED_STYLES.has(attr.value), `unexpected style ${attr.value}`);
      if (attr.name === 'target') assert.equal(attr.value, '_blank');
      if (attr.name === 'rel') assert.equal(attr.value, 'noopener noreferrer');
      if (attr.name === 'type') assert.equal(attr.value, 'button');
      if (attr.name === 'class') assert.match(attr.value, CLASSES[tag], `unexpected class on <${tag}>`);
    }
  }
  return root;
}

module.exports = { loadScripts, loadWindow, assertSafe, fragment, SOURCES, DIST };
