import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import { JSDOM } from 'jsdom';
import { PAGES, freshImporter, loadModules, setGlobals, source } from './support.mjs';

test('the language follows the stored choice, else the web view', async () => {
  const cases = [
    // stored, web view language, expected
    ['en', 'de-DE', 'en'],
    ['de', 'en-US', 'de'],
    ['fr', 'en-US', 'de'],
    ['', 'en-US', 'de'],
    [null, 'en-US', 'en'],
    [null, 'de-AT', 'de'],
    [null, 'DE', 'de'],
    [null, 'de_CH', 'de'],
    [null, 'dev', 'en'],
    [null, 'fr-FR', 'en'],
    [null, '', 'de'],
    ['throw', 'en-GB', 'en'],
    ['throw', 'de', 'de'],
  ];
  for (const [stored, language, want] of cases) {
    const { LANG, LOC } = await loadModules({ stored, language });
    assert.equal(LANG, want, `stored ${stored}, web view ${language}`);
    assert.equal(LOC, want === 'en' ? 'en-GB' : 'de-AT');
  }
});

// A document with `body`, translated as the page's start does it.
async function translated({ body, stored, language }) {
  const dom = new JSDOM(`<!DOCTYPE html><html lang="de"><head></head><body>${body}</body></html>`, { url: 'http://localhost/' });
  dom.window.localStorage.setItem('lang', stored);
  Object.defineProperty(dom.window.navigator, 'language', { value: language, configurable: true });
  setGlobals({ document: dom.window.document, localStorage: dom.window.localStorage, navigator: dom.window.navigator, window: dom.window });
  dom.window.runtime = { UseTexts() {} };
  await freshImporter()('translate.js');
  return dom;
}

test('the document language is set and the static page is translated in English', async () => {
  const body = `
    <button id="b" title="Einstellungen" aria-label="Hilfe">  Neue Sitzung  </button>
    <p id="wrapped">Neue
        Sitzung</p>
    <input id="i" placeholder="Sitzungen durchsuchen">
    <span id="near" title="Einstellungen ">Deutsch</span>
    <span id="unknown">Gibt es nicht im Wörterbuch</span>`;
  const dom = await translated({ body, stored: 'en', language: 'de-AT' });
  const doc = dom.window.document;
  assert.equal(doc.documentElement.lang, 'en');
  assert.equal(doc.getElementById('b').textContent, '  New session  ');
  assert.equal(doc.getElementById('b').title, 'Settings');
  assert.equal(doc.getElementById('b').getAttribute('aria-label'), 'Help');
  assert.equal(doc.getElementById('wrapped').textContent, 'New session');
  assert.equal(doc.getElementById('i').placeholder, 'Search sessions');
  // attributes match exactly only; the language names are never translated
  assert.equal(doc.getElementById('near').title, 'Einstellungen ');
  assert.equal(doc.getElementById('near').textContent, 'Deutsch');
  assert.equal(doc.getElementById('unknown').textContent, 'Gibt es nicht im Wörterbuch');

  const german = (await translated({ body, stored: 'de', language: 'en-US' })).window.document;
  assert.equal(german.documentElement.lang, 'de');
  assert.equal(german.getElementById('b').textContent, '  Neue Sitzung  ');
  assert.equal(german.getElementById('i').placeholder, 'Sitzungen durchsuchen');
});

test('tx translates known texts and fills placeholders in either language', async () => {
  const en = (await loadModules({ stored: 'en' })).tx;
  const de = (await loadModules({ stored: 'de' })).tx;
  const core = (await loadModules({ stored: 'en' })).core;
  assert.equal(en('Neue Sitzung'), 'New session');
  assert.equal(en('Schritt {0} von {1}', 2, 5), 'Step 2 of 5');
  assert.equal(de('Schritt {0} von {1}', 2, 5), 'Schritt 2 von 5');
  assert.equal(en('Nicht im Wörterbuch: {0}', 'x'), 'Nicht im Wörterbuch: x');
  assert.equal(en('Schritt {0} von {1}', 2), 'Step 2 of {1}');
  // inserted text is taken literally: no second round of placeholders, no $ patterns
  assert.equal(en('Gespeichert: {0}', '{0} $& $1'), 'Saved: {0} $& $1');
  assert.equal(en('{0} von {1}', '{1}', 'b'), '{1} of b');
  // names of the object prototype are not table entries
  for (const name of ['constructor', 'toString', '__proto__', 'hasOwnProperty']) {
    assert.equal(en(name), name);
    assert.equal(core(name), name);
  }
});

test('core translates backend texts: exact, full stop either way, templates', async () => {
  const { core } = await loadModules({ stored: 'en' });
  const cases = [
    ['Erst einen Projektordner öffnen.', 'Open a project folder first.'],
    // a page text that reaches core
    ['Nichts gefunden.', 'Nothing found.'],
    // the table has the text with a full stop, the backend sends it without
    ['Dieses Projekt gibt es nicht', 'This project does not exist'],
    // the table has it without, the backend sends it with a full stop
    ['Die Verbindung zum Modell ist mitten in der Antwort abgerissen.', 'The connection to the model broke off in the middle of the answer.'],
    ['Ordner nicht gefunden: C:\\Users\\x', 'Folder not found: C:\\Users\\x'],
    // the inserted part is itself a known message
    ['FEHLER: Git ist auf diesem PC nicht installiert', 'ERROR: Git is not installed on this PC'],
    ['Die Version wurde nicht gespeichert: Der Git-Ordner ist beschädigt.', 'The version was not saved: The Git folder is damaged.'],
    ['Websuche: der Suchdienst antwortet mit HTTP 503. In den Einstellungen lässt sich ein anderer wählen',
      'Web search: the search service answers with HTTP 503. Another one can be chosen in the settings'],
    // the most specific template wins
    ['Befehl klappt hier: npm test', 'Command works here: npm test'],
    ['Lesen src/app.js', 'Read src/app.js'],
    ['das Bild ist zu groß (9000 × 9000)', 'the picture is too large (9000 × 9000)'],
    ['das Bild ist zu groß (20.5 MB)', 'the picture is too large (20.5 MB)'],
    ['Websuche mit deinem varnix-Konto', 'Web search with your varnix account'],
    ['Die GitHub-Adresse http://ghe.firma.example muss mit https:// beginnen, sonst ginge dein Zugang lesbar durchs Netz.',
      'The GitHub address http://ghe.firma.example must begin with https://, else your access would cross the network readable.'],
    // placeholders may stand in another order in English
    ['Nicht npm run build, sondern npm run dev', 'Use npm run dev instead of npm run build'],
    // parts may hold line breaks
    ['Exit-Code: 1\nfirst\nsecond', 'Exit code: 1\nfirst\nsecond'],
    ['32.000 Tokens Kontext, sieht Bilder, 3 Rechner, sofort frei', '32,000 tokens context, sees pictures, 3 workers, available now'],
    ['Nicht gesichert, weil größer als 95 MB: a.zip, b.iso\nNicht gesichert, weil es eigene Git-Projekte sind: lib',
      'Not saved because larger than 95 MB: a.zip, b.iso\nNot saved because they are Git projects of their own: lib'],
    // texts the table does not know stay as they are
    ['The model wrote this in English.', 'The model wrote this in English.'],
    ['', ''],
  ];
  for (const [german, english] of cases) assert.equal(core(german), english, german);
});

test('core leaves German, non-texts, very long texts and deep nesting alone', async () => {
  const en = (await loadModules({ stored: 'en' })).core;
  const de = (await loadModules({ stored: 'de' })).core;
  assert.equal(de('Erst einen Projektordner öffnen.'), 'Erst einen Projektordner öffnen.');
  assert.equal(en(42), 42);
  assert.equal(en(null), null);
  assert.deepEqual(en(['Liest']), ['Liest']);
  const long = 'FEHLER: ' + 'x'.repeat(4001);
  assert.equal(en(long), long);
  const exactly = 'FEHLER: ' + 'x'.repeat(4000 - 8);
  assert.equal(en(exactly), 'ERROR: ' + 'x'.repeat(3992));
  // four nested levels are translated, the fifth stays German
  const nested = 'FEHLER: '.repeat(5) + 'Git wurde abgebrochen';
  assert.equal(en(nested), 'ERROR: '.repeat(5) + 'Git wurde abgebrochen');
  const four = 'FEHLER: '.repeat(4) + 'Git wurde abgebrochen';
  assert.equal(en(four), 'ERROR: '.repeat(4) + 'Git was cancelled');
});

test('setLang stores real choices and says whether the page must reload', async () => {
  const german = await loadModules({ stored: 'de' });
  assert.equal(german.setLang('en'), true);
  assert.equal(german.items.get('lang'), 'en');
  assert.equal(german.setLang('de'), false);
  assert.equal(german.items.get('lang'), 'de');

  // an empty setting (no choice made yet) must not flip an English first start to German
  const english = await loadModules({ stored: null, language: 'en-US' });
  assert.equal(english.setLang(''), false);
  assert.equal(english.items.has('lang'), false);
  assert.equal(english.setLang('de'), true);

  const broken = await loadModules({ stored: 'throw', language: 'de' });
  assert.equal(broken.setLang('en'), false);
});

// Keys of one object literal in the source, in order, as JavaScript strings.
function tableKeys(source, name) {
  const start = source.indexOf(`const ${name} = {`);
  const end = source.indexOf('\n};', start);
  const body = source.slice(start, end);
  const literals = vm.createContext({});
  return [...body.matchAll(/^\s*('(?:[^'\\]|\\.)*')\s*:/gm)].map(m => vm.runInContext(m[1], literals));
}

test('the tables are consistent', async () => {
  const tables = await loadModules({ stored: 'en' });
  for (const name of ['EN', 'EN_CORE', 'EN_COMMANDS']) {
    const keys = tableKeys(source('lang-en.js'), name);
    assert.equal(keys.length, Object.keys(tables[name]).length, `${name}: every key is found in the source`);
    const seen = new Set();
    for (const key of keys) {
      assert.ok(!seen.has(key), `${name} lists ${JSON.stringify(key)} twice`);
      seen.add(key);
    }
  }
  for (const name of ['EN', 'EN_CORE']) {
    const entries = Object.entries(tables[name]);
    for (const [german, english] of entries) {
      assert.equal(typeof english, 'string');
      assert.ok(english.length > 0, `${name}: empty English text for ${german}`);
      const slots = text => [...text.matchAll(/\{(\d)\}/g)].map(m => m[1]).sort().join();
      assert.equal(slots(english), slots(german), `${name}: placeholders differ for ${JSON.stringify(german)}`);
    }
  }
  // the language names stay as they are in both languages
  assert.equal(tables.tx('Deutsch'), 'Deutsch');
  assert.equal(tables.tx('English'), 'English');
});

test('every slash command has one English name that no other command uses', async () => {
  const commands = Object.entries((await loadModules({ stored: 'en' })).EN_COMMANDS);
  assert.equal(commands.length, 23);
  const german = new Set(commands.map(([de]) => de));
  const english = new Set();
  for (const [de, en] of commands) {
    assert.match(en, /^[a-z]+$/);
    assert.ok(!english.has(en), `${en} is used twice`);
    english.add(en);
    assert.ok(!german.has(en) || en === de, `${en} is also the German name of another command`);
  }
});

test('no text speaks of Windows: its notifications, theme, Explorer, user accounts or installer', async () => {
  const windowsOnly = /Windows|Explorer|„Next“|“Next”/;
  for (const name of fs.readdirSync(PAGES).filter(n => /\.(js|html)$/.test(n))) {
    // string literals and markup text only; names in code may say what they like
    const texts = [...source(name).matchAll(/'([^'\n]*)'|>([^<>\n]+)</g)].map(m => m[1] ?? m[2]);
    for (const text of texts) assert.doesNotMatch(text, windowsOnly, `${name}: ${text}`);
  }
  const { tx } = await loadModules({ stored: 'en' });
  assert.equal(tx('Desktop-Benachrichtigung, wenn die KI fertig ist oder eine Erlaubnis braucht'),
    'Desktop notification when the AI is done or needs permission');
  assert.equal(tx('Im Dateimanager zeigen'), 'Show in file manager');
});
