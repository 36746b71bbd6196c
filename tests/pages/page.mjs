// The whole page (index.html and its modules) in jsdom, with a backend that
// answers from a table and records every call, and a shell that lets a test
// send events. Time is driven by the test (mock.timers): `tick(ms)` lets ms
// pass on the page's clocks and runs what became due.

import fs from 'node:fs';
import { mock } from 'node:test';
import { JSDOM } from 'jsdom';
import { PAGES, backendMethods, freshImporter, setGlobals } from './support.mjs';

const HTML = fs.readFileSync(PAGES + 'index.html', 'utf8');
const BOUND = backendMethods();
const BODY = HTML.slice(HTML.indexOf('<body>') + 6, HTML.indexOf('<script type="module"'));
// The scripts that are no modules: the shells' bridge and the start page's.
const CLASSIC = ['bridge.js', 'launch.js'];
// Names the modules use from the window.
const WINDOW_NAMES = ['window', 'document', 'localStorage', 'navigator', 'location', 'history', 'Element', 'Node',
  'Event', 'Image', 'FileReader'];

export function baseState(over = {}) {
  return {
    version: '1.0.0', folder: '/home/ute/projekt', project: 'projekt', chat: false, sessionId: 's1', title: '',
    profile: 'Testserver', profiles: ['Testserver'], model: 'fake-model', mode: 'fragen', busy: false, items: [],
    plan: [], perms: [], bg: [], used: 0, total: 0, canRedo: false, theme: 'hell', notify: false, needSetup: false,
    think: '', auto: false, lang: 'de', welcomed: true, ...over,
  };
}

// Lets promises and the tasks they start run to the end.
async function flush() {
  for (let i = 0; i < 20; i++) await new Promise(resolve => setImmediate(resolve));
}

// `answers` maps a method name to a value or a function of the arguments; a
// thrown error or a rejected promise reaches the page as the backend's
// failure, as does a method the table does not name.
export async function loadPage({ state = baseState(), answers = {}, lang = 'de', focused = true } = {}) {
  const dom = new JSDOM(`<!DOCTYPE html><html lang="de"><head></head><body>${BODY}</body></html>`, {
    url: 'http://127.0.0.1/', pretendToBeVisual: true,
  });
  const w = dom.window;
  w.localStorage.setItem('lang', lang);
  const calls = [];
  const logged = [];
  const handlers = new Map();
  const table = {
    GetState: () => state, Ping: () => '', Models: () => [], ListSessions: () => [], Notify: () => null, Projects: () => [],
    CheckUpdate: () => ({ version: '', mb: 0 }), Account: () => ({ in: false, name: '', title: '', credit: '', low: false }),
    Changes: () => [],
    ...answers,
  };
  const App = new Proxy({}, {
    get(target, name) {
      // A name the backend does not bind would fail in the real window too.
      if (!BOUND.has(name)) throw new Error(`The backend binds no method ${String(name)}`);
      return (...args) => {
        calls.push([name, ...args]);
        if (!Object.prototype.hasOwnProperty.call(table, name)) return Promise.reject(`Nicht beantwortet: ${String(name)}`);
        try {
          const answer = table[name];
          return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
        } catch (err) {
          return Promise.reject(err);
        }
      };
    },
  });
  w.backend = { App };
  w.runtime = {
    EventsOn: (name, fn) => {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(fn);
    },
    OnFileDrop: () => () => {},
    UseTexts: () => {},
    BrowserOpenURL: url => calls.push(['BrowserOpenURL', url]),
    ClipboardSetText: text => {
      calls.push(['ClipboardSetText', text]);
      return Promise.resolve(true);
    },
    WindowIsMaximised: () => Promise.resolve(false),
    WindowMinimise: () => calls.push(['WindowMinimise']),
    WindowToggleMaximise: () => calls.push(['WindowToggleMaximise']),
    Quit: () => calls.push(['Quit']),
  };
  w.HTMLDialogElement.prototype.showModal = function showModal() { this.setAttribute('open', ''); };
  w.HTMLDialogElement.prototype.close = function close(value) {
    if (value !== undefined) this.returnValue = value;
    this.removeAttribute('open');
    this.dispatchEvent(new w.Event('close'));
  };
  w.document.hasFocus = () => focused;
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: Date.now() });
  setGlobals(Object.fromEntries(WINDOW_NAMES.map(name => [name, w[name]])));
  setGlobals({
    ResizeObserver: class { observe() {} disconnect() {} },
    requestAnimationFrame: fn => setTimeout(() => fn(performance.now()), 16),
  });
  const errorLog = console.error;
  console.error = (...parts) => logged.push(parts.join(' '));
  const load = freshImporter();
  const page = {
    dom, window: w, document: w.document, calls, logged,
    $: id => w.document.getElementById(id),
    // A module of this page, e.g. `page.mod('view.js').cur`.
    mod: name => {
      if (!modules.has(name)) throw new Error('no page module ' + name);
      return modules.get(name);
    },
    emit: (name, payload) => {
      for (const fn of handlers.get(name) || []) fn(payload);
    },
    called: name => calls.filter(c => c[0] === name),
    flush,
    async tick(ms = 0) {
      await flush();
      for (let left = ms; left > 0; left -= 10) {
        mock.timers.tick(Math.min(left, 10));
        await flush();
      }
      mock.timers.tick(0);
      await flush();
    },
    close: () => {
      console.error = errorLog;
      mock.timers.reset();
      w.close();
    },
  };
  await load('main.js');
  // main.js imported them all: these are the page's own instances.
  const names = fs.readdirSync(PAGES).filter(n => n.endsWith('.js') && !CLASSIC.includes(n));
  const modules = new Map(await Promise.all(names.map(async name => [name, await load(name)])));
  await page.tick();
  return page;
}

// Runs `body` with a fresh page and closes it afterwards.
export async function withPage(options, body) {
  const page = await loadPage(options);
  try {
    await body(page);
  } finally {
    page.close();
  }
}
