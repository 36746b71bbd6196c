'use strict';
// Runs the real program in its browser shell against the fake model server,
// with a data folder of its own, and drives Debian's chromium through it.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const ROOT = path.join(__dirname, '..', '..');
const BUILD = process.env.VARNIX_BUILD || path.join(ROOT, 'build');
const VARNIX = path.join(BUILD, 'varnix');
const FAKE = path.join(BUILD, 'tests', 'fakes', 'fake-model-server');
const CHROMIUM = process.env.VARNIX_CHROMIUM || '/usr/bin/chromium';
const PAGES = path.join(ROOT, 'frontend', 'pages');
const START_LIMIT = 15000;

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Starts a program and resolves with the first line it prints.
function startProgram(file, args, env) {
  const full = { ...process.env, ...env };
  for (const name of ['VARNIX_BASE_URL', 'VARNIX_API_KEY', 'VARNIX_MODEL']) delete full[name];
  const child = spawn(file, args, { env: full, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  const first = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${file} printed nothing in time: ${stderr}`)), START_LIMIT);
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', line => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', code => {
      clearTimeout(timer);
      reject(new Error(`${file} ended with ${code}: ${stderr}`));
    });
  });
  return { child, first, stderr: () => stderr };
}

function stopProgram(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise(resolve => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGINT');
  });
}

// The fake model server with an empty script; replies are queued per test.
class FakeModel {
  static async start(dir) {
    const script = path.join(dir, 'script.json');
    fs.writeFileSync(script, JSON.stringify({ replies: [] }));
    const run = startProgram(FAKE, [script, '0'], {});
    const base = await run.first;
    return new FakeModel(run.child, base);
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
    this.origin = new URL(base).origin;
  }

  async reply(...replies) {
    const res = await fetch(this.origin + '/_fake/replies', { method: 'POST', body: JSON.stringify(replies) });
    if (res.status !== 204) throw new Error(`fake replies refused: ${await res.text()}`);
  }

  async requests() {
    const res = await fetch(this.origin + '/_fake/requests');
    return (await res.json()).filter(r => r.method === 'POST' && /chat\/completions$/.test(r.path));
  }

  stop() {
    return stopProgram(this.child);
  }
}

// One running program with its own data folder and project folder.
class Varnix {
  // `fresh` starts on an empty data folder; `env` adds to the program's environment.
  static async start(model, { lang = 'de', theme = 'hell', project = true, extra = {}, fresh = false, env = {}, program = VARNIX } = {}) {
    const home = tempDir('varnix-e2e-');
    const config = path.join(home, 'config', 'varnix');
    fs.mkdirSync(config, { recursive: true });
    if (!fresh) {
      fs.writeFileSync(path.join(config, 'config.json'), JSON.stringify({
        profiles: [{ name: 'Testserver', base_url: model.base, model: 'fake-model', api_key: '' }],
        active: 'Testserver', mode: 'fragen', theme, lang, welcomed: true, notify: false, rev: 2, ...extra,
      }));
    }
    const folder = path.join(home, 'projekt');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'index.html'), '<h1>Hallo</h1>\n');
    // The pages built into the program; for page work VARNIX_E2E_PAGES names a
    // folder to serve them from instead ("1": frontend/pages).
    const args = ['--browser', '--no-open'];
    const pages = process.env.VARNIX_E2E_PAGES;
    if (pages) args.push('--pages', pages === '1' ? PAGES : pages);
    if (project) args.push(folder);
    const run = startProgram(program, args, { XDG_CONFIG_HOME: path.join(home, 'config'), HOME: home, ...env });
    const address = await run.first;
    return new Varnix(run, address, home, folder);
  }

  constructor(run, address, home, folder) {
    this.run = run;
    this.address = address;
    this.home = home;
    this.folder = folder;
  }

  async stop() {
    await stopProgram(this.run.child);
    fs.rmSync(this.home, { recursive: true, force: true });
  }

  config() {
    return JSON.parse(fs.readFileSync(path.join(this.home, 'config', 'varnix', 'config.json'), 'utf8'));
  }
}

// The fake home service (sign-in, credit, update offer) in its own process.
class FakeHome {
  static async start() {
    const run = startProgram(path.join(BUILD, 'tests', 'fakes', 'fake-home'), ['0'], {});
    return new FakeHome(run.child, await run.first);
  }

  constructor(child, address) {
    this.child = child;
    this.address = address;
  }

  async knobs(values) {
    const res = await fetch(this.address + '/_fake/knobs', { method: 'POST', body: JSON.stringify(values) });
    if (!res.ok) throw new Error(`fake home knobs refused: ${res.status}`);
  }

  stop() {
    return stopProgram(this.child);
  }
}

// Playwright starts chromium with a new empty profile folder of its own and
// removes it afterwards.
function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A page on the program's address that collects script errors and dialogs.
async function openPage(browser, app, { colorScheme = 'light', locale = 'de-AT' } = {}) {
  const context = await browser.newContext({ colorScheme, locale, viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', err => page.errors.push(String(err)));
  page.on('dialog', dialog => {
    page.errors.push('unexpected native dialog: ' + dialog.message());
    dialog.dismiss();
  });
  await page.goto(app.address);
  await started(page);
  return page;
}

// Waits until the page shows a session (its chat is in the scroll box).
// `page.view` is then the page's own view module, its shown view `cur`, to
// pass to page.evaluate and the like.
async function started(page) {
  // A reload may navigate twice (the start page trades the kept token first);
  // the wait goes on across both.
  await page.waitForFunction(() => document.querySelector('#scroll > .chat') !== null);
  page.view = await page.evaluateHandle(() => import(new URL('view.js', document.querySelector('script[type="module"]').src).href));
}

// Streamed replies in the fake server's script form.
const reply = {
  text: (text, extra = {}) => ({ stream: [{ start: true }, { text }, { finish: 'stop' }], ...extra }),
  chunks: (pieces, delay = 0) => ({
    stream: [{ start: true }, ...pieces.map(p => (typeof p === 'string' ? { text: p, delay_ms: delay } : p)), { finish: 'stop' }],
  }),
  tool: (name, args, id = 'call_' + name) => ({
    stream: [{ start: true }, { tool: { index: 0, id, name, arguments: JSON.stringify(args) } }, { finish: 'tool_calls' }],
  }),
};

module.exports = { FakeModel, FakeHome, Varnix, launchBrowser, openPage, started, reply, tempDir, ROOT, BUILD, VARNIX };
