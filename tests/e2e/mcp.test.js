'use strict';
// A tool of an MCP server through the window: the permission card names the
// server and the tool, the answer reaches the model, a stop during a long
// call reaches the server, and the settings list the server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { FakeModel, Varnix, launchBrowser, openPage, reply, ROOT } = require('./harness.js');

let browser;

test.before(async () => {
  browser = await launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
});

async function mcpJourney(body) {
  const model = await FakeModel.start(fs.mkdtempSync(path.join(os.tmpdir(), 'varnix-fake-')));
  const record = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'varnix-mcp-')), 'empfangen.jsonl');
  const server = { Name: 'mini', Command: 'python3', Args: [path.join(ROOT, 'tests', 'mcp', 'fixtures', 'mini_server.py'), '--record', record] };
  const app = await Varnix.start(model, { extra: { mcp_servers: [server] } });
  const page = await openPage(browser, app, {});
  try {
    await body({ page, model, record });
    assert.deepEqual(page.errors, [], 'no script errors on the page');
  } finally {
    await page.context().close();
    await app.stop();
    await model.stop();
  }
}

async function mcpSend(page, text) {
  await page.locator('#input').fill(text);
  await page.locator('#input').press('Enter');
}

async function mcpIdle(page) {
  await page.waitForFunction(view => view.cur && !view.cur.state.busy, page.view, { timeout: 20000 });
}

async function eventually(cond, what) {
  const until = Date.now() + 10000;
  while (!cond()) {
    assert.ok(Date.now() < until, what);
    await new Promise(r => setTimeout(r, 50));
  }
}

function received(record) {
  return fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '';
}

test('an MCP tool: asked with server and tool, its answer to the model, a stop that reaches the server', async () => {
  await mcpJourney(async ({ page, model, record }) => {
    await model.reply(reply.tool('mcp_mini_echo', { gruss: 'hallo' }), reply.text('Erledigt.'));
    await mcpSend(page, 'Ruf das Echo');
    const perm = page.locator('.chat .perm');
    await perm.waitFor();
    assert.match(await perm.textContent(), /Server mini · Werkzeug echo/);
    assert.match(await perm.locator('pre').textContent(), /"gruss": "hallo"/);
    await perm.getByRole('button', { name: 'Erlauben', exact: true }).click();
    await mcpIdle(page);
    const requests = await model.requests();
    const tools = requests.at(-1).json.messages.filter(m => m.role === 'tool').map(m => String(m.content));
    assert.equal(tools.at(-1), '{"gruss": "hallo"}');
    assert.match(await page.locator('.chat .tool').last().textContent(), /MCP mini_echo/);

    // A call that never ends, stopped with Escape.
    await model.reply(reply.tool('mcp_mini_wait', {}), reply.text('Angehalten.'));
    await mcpSend(page, 'Warte');
    await perm.waitFor();
    await perm.getByRole('button', { name: 'Erlauben', exact: true }).click();
    await eventually(() => received(record).split('\n').some(l => l.includes('"tools/call"') && l.includes('"name":"wait"')),
      'the call reached the server');
    await page.keyboard.press('Escape');
    await page.locator('.chat .note', { hasText: 'Gestoppt.' }).waitFor();
    await eventually(() => received(record).includes('notifications/cancelled'), 'the server was told of the stop');

    // The settings list the server with its state and tools.
    await page.keyboard.press('Control+,');
    const group = page.locator('#mcpServers');
    await group.locator('.mcpserver').first().waitFor();
    assert.match(await group.textContent(), /mini/);
    assert.match(await group.textContent(), /verbunden/);
    assert.match(await group.textContent(), /echo/);
    await group.getByRole('button', { name: 'Neu verbinden' }).click();
    await page.waitForFunction(() => /verbunden/.test(document.getElementById('mcpServers').textContent));
  });
});
