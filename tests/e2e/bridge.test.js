'use strict';
// The browser shell's token stays with varnix's own page: the address bar
// loses it once the page has it, a reload still works, and a project page in
// the preview learns it neither from a Referer nor from anything it can read.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { FakeModel, Varnix, launchBrowser, openPage, started } = require('./harness.js');

let browser;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

async function journey(body) {
  const model = await FakeModel.start(fs.mkdtempSync(path.join(os.tmpdir(), 'varnix-fake-')));
  const app = await Varnix.start(model);
  const page = await openPage(browser, app);
  try {
    await body(page, app);
    assert.deepEqual(page.errors, [], 'no script errors on the page');
  } finally {
    await page.context().close();
    await app.stop();
    await model.stop();
  }
}

function ready(page) {
  return started(page);
}

// The page's frame that `matches`, once there is one; null after 10 s.
async function frameWhere(page, matches) {
  for (const until = Date.now() + 10000; Date.now() < until; ) {
    const found = page.frames().find(matches);
    if (found) return found;
    await new Promise(resolve => setTimeout(resolve, 50));
  }
  return null;
}

// A project's page on a loopback server of its own: it reports what it can
// find out about the page around it, and it tries to put varnix's start page
// into a frame of its own.
async function projectServer(varnixOrigin) {
  const requests = [];
  let reported;
  const report = new Promise(resolve => {
    reported = resolve;
  });
  const page = `<!doctype html><meta charset="utf-8"><h1>Projektseite</h1>
<iframe id="inner" src="${varnixOrigin}/launch"></iframe>
<script>
const tryRead = read => { try { return String(read()); } catch (err) { return 'verwehrt'; } };
fetch('/report', { method: 'POST', body: JSON.stringify({
  referrer: document.referrer,
  name: window.name,
  own: location.href,
  top: tryRead(() => top.location.href),
  parent: tryRead(() => parent.document.cookie),
  ancestors: Array.from(location.ancestorOrigins || []),
}) });
</script>`;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', d => {
      body += d;
    });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers });
      if (req.method === 'POST' && req.url === '/report') {
        reported(JSON.parse(body));
        res.end('{}');
        return;
      }
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.end(page);
    });
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  return { address: `http://127.0.0.1:${server.address().port}/seite.html`, requests, report, close: () => server.close() };
}

test('the address loses the token once the page has it, and a reload still reaches varnix', async () => {
  await journey(async (page, app) => {
    const token = new URL(app.address).searchParams.get('token');
    assert.ok(token);
    assert.equal(new URL(page.url()).pathname, '/launch');
    assert.ok(!page.url().includes(token), page.url());

    // A reload (the language switch does one) starts over from /launch with the token the tab kept.
    await page.reload();
    await ready(page);
    assert.ok(!page.url().includes(token), page.url());
    assert.ok(await page.evaluate(() => backend.App.GetState().then(s => s.sessionId)));

    // A new tab on /launch has nothing kept and gets no access.
    const other = await page.context().browser().newContext();
    const stranger = await other.newPage();
    await stranger.goto(new URL(app.address).origin + '/launch');
    await stranger.locator('#launch', { hasText: 'kennt den Zugang zu varnix nicht' }).waitFor();
    await other.close();
  });
});

test('a project page in the preview learns nothing of the token', async () => {
  await journey(async (page, app) => {
    const token = new URL(app.address).searchParams.get('token');
    const origin = new URL(app.address).origin;
    const project = await projectServer(origin);
    try {
      await page.locator('[data-tab="web"]').click();
      await page.locator('#webUrl').fill(project.address);
      await page.locator('#webGo').click();
      const seen = await project.report;

      assert.equal(seen.referrer, '');
      assert.equal(seen.top, 'verwehrt');
      assert.equal(seen.parent, 'verwehrt');
      assert.ok(!JSON.stringify(seen).includes(token), JSON.stringify(seen));
      // The frame's own load comes with no Referer; later ones name the project page at most.
      assert.equal(project.requests[0].url, '/seite.html');
      assert.equal(project.requests[0].headers.referer, undefined);
      for (const r of project.requests) {
        assert.ok(!String(r.headers.referer || '').startsWith(origin), `Referer ${r.headers.referer} with ${r.method} ${r.url}`);
        assert.ok(!JSON.stringify(r).includes(token), JSON.stringify(r));
      }
      // varnix's pages refuse to be framed by it (the start page needs no token).
      const preview = await frameWhere(page, f => f.url() === project.address);
      assert.ok(preview, 'the preview frame');
      // The report may come before the browser has attached the inner frame.
      const inner = await frameWhere(page, f => f.parentFrame() === preview);
      assert.ok(inner, 'the frame the project page made');
      await inner.waitForLoadState();
      assert.equal(await inner.evaluate(() => document.getElementById('launch')), null, 'varnix start page inside a project page');
    } finally {
      project.close();
    }
  });
});
