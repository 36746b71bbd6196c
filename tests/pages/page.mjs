'use strict';
// The whole page (index.html and every script) in jsdom, with a backend that
// answers from a table and records every call, and a shell that lets a test
// send events. What jsdom lacks (modal dialogs, size observers) is filled in.

const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');
const { DIST } = require('./support.js');

const HTML = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
const SCRIPT_NAMES = [...HTML.matchAll(/<script src="([^"]+)"><\/script>/g)].map(m => m[1]);
const SCRIPTS = SCRIPT_NAMES.map(name => [name, fs.readFileSync(path.join(DIST, name), 'utf8')]);

function baseState(over = {}) {
  return {
    version: '1.0.0', folder: '/home/ute/projekt', project: 'projekt', chat: false, sessionId: 's1', title: '',
    profile: 'Testserver', profiles: ['Testserver'], model: 'fake-model', mode: 'fragen', busy: false, items: [],
    plan: [], perms: [], bg: [], used: 0, total: 0, canRedo: false, theme: 'hell', notify: false, needSetup: false,
    think: '', auto: false, lang: 'de', welcomed: true, ...over,
  };
}

// `answers` maps a method name to a value or a function of the arguments; a
// thrown error or a rejected promise reaches the page as the backend's failure.
async function loadPage({ state = baseState(), answers = {}, lang = 'de', focused = true } = {}) {
  const body = HTML.slice(HTML.indexOf('<body>') + 6, HTML.indexOf('<script src='));
  const dom = new JSDOM(`<!DOCTYPE html><html lang="de"><head></head><body>${body}</body></html>`, {
    url: 'http://127.0.0.1/', runScripts: 'outside-only', pretendToBeVisual: true,
  });
  const w = dom.window;
  w.localStorage.setItem('lang', lang);
  const calls = [];
  const handlers = new Map();
  const table = {
    GetState: () => state, Ping: () => '', Models: () => [], ListSessions: () => [], Notify: () => null,
    CheckUpdate: () => ({ version: '', mb: 0 }), Account: () => ({ in: false, name: '', title: '', credit: '', low: false }),
    ...answers,
  };
  const App = new Proxy({}, {
    get(target, name) {
      if (!Object.prototype.hasOwnProperty.call(table, name)) return undefined;
      return (...args) => {
        calls.push([name, ...args]);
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
    EventsOn: (name, fn) => handlers.set(name, fn),
    OnFileDrop: () => {},
    BrowserOpenURL: url => calls.push(['BrowserOpenURL', url]),
    ClipboardSetText: text => calls.push(['ClipboardSetText', text]),
    WindowIsMaximised: () => false, WindowMinimise: () => calls.push(['WindowMinimise']),
    WindowToggleMaximise: () => calls.push(['WindowToggleMaximise']), Quit: () => calls.push(['Quit']),
  };
  w.ResizeObserver = class { observe() {} disconnect() {} };
  w.HTMLDialogElement.prototype.showModal = function showModal() { this.setAttribute('open', ''); };
  w.HTMLDialogElement.prototype.close = function close(value) {
    if (value !== undefined) this.returnValue = value;
    this.removeAttribute('open');
    this.dispatchEvent(new w.Event('close'));
  };
  w.document.hasFocus = () => focused;
  const context = dom.getInternalVMContext();
  for (const [name, source] of SCRIPTS) require('node:vm').runInContext(source, context, { filename: name });
  const page = {
    dom, window: w, document: w.document, calls,
    $: id => w.document.getElementById(id),
    run: code => require('node:vm').runInContext(code, context),
    emit: (name, payload) => handlers.get(name)(payload),
    called: name => calls.filter(c => c[0] === name),
    settle: (ms = 0) => new Promise(resolve => setTimeout(resolve, ms)),
    close: () => w.close(),
  };
  await page.settle(5);
  return page;
}

module.exports = { loadPage, baseState, SCRIPT_NAMES };
