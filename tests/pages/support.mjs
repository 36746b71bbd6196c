// The page modules as node imports them, and a check that library output is
// escaped markup only.

import fs from 'node:fs';
import { register } from 'node:module';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

register('./module_hooks.mjs', import.meta.url);

export const PAGES_URL = new URL('../../frontend/pages/', import.meta.url).href;
export const PAGES = fileURLToPath(PAGES_URL);

let copies = 0;

// A fresh copy of the page's modules: `name` and everything it imports, with
// module state of their own.
export function freshImporter() {
  const no = ++copies;
  return name => import(PAGES_URL + name + '?page=' + no);
}

// What the page finds around it; jsdom's window or plain objects.
export function setGlobals(values) {
  for (const [name, value] of Object.entries(values)) {
    Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
  }
}

// The libraries of the pages (texts, highlighting, markdown, diffs) as one
// object. Storage holds `stored` (null for nothing; 'throw' makes it fail),
// the web view reports `language`; `items` is the storage's content.
export async function loadModules({ stored = 'de', language = 'de-AT' } = {}) {
  const items = new Map(stored === null || stored === 'throw' ? [] : [['lang', stored]]);
  setGlobals({
    localStorage: {
      getItem(key) {
        if (stored === 'throw') throw new Error('storage off');
        return items.has(key) ? items.get(key) : null;
      },
      setItem(key, value) {
        if (stored === 'throw') throw new Error('storage off');
        items.set(key, String(value));
      },
    },
    navigator: { language },
  });
  const load = freshImporter();
  const parts = await Promise.all(['lang-en.js', 'lang.js', 'highlight.js', 'markdown.js', 'diff.js'].map(load));
  return Object.assign({ items }, ...parts);
}

export function source(name) {
  return fs.readFileSync(PAGES + name, 'utf8');
}

// The methods the backend binds for the window: the names in its table of
// bound methods (`add("Name", &App::Name)` in bridge.cpp, wherever it lies in src).
export function backendMethods() {
  const src = fileURLToPath(new URL('../../src/', import.meta.url));
  const table = fs.readdirSync(src, { recursive: true }).filter(f => f.endsWith('/bridge.cpp') || f === 'bridge.cpp');
  if (table.length !== 1) throw new Error('one bridge.cpp in src expected, found: ' + table.join(', '));
  return new Set([...fs.readFileSync(src + table[0], 'utf8').matchAll(/\badd\("(\w+)",/g)].map(m => m[1]));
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

export function fragment(html) {
  return JSDOM.fragment(html);
}

export function assertSafe(assert, html) {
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
