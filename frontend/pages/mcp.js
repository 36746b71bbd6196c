// The MCP servers in the settings: each with its state, its tools, a switch
// (servers of the settings) and "Neu verbinden"; the agreements to servers
// that projects define, each revocable.

import { tx } from './lang.js';
import { button, el } from './dom.js';
import { api } from './core.js';
import { failed } from './errors.js';

const STATE_TEXT = {
  connected: 'verbunden',
  starting: 'startet …',
  failed: 'fehlgeschlagen',
  stopped: 'nicht gestartet',
};

function serverRow(s, redraw) {
  const row = el('div', 'mcpserver');
  const head = el('div', 'row');
  head.appendChild(el('strong', '', s.name));
  if (s.project) head.appendChild(el('span', 'muted small', tx('aus dem Projekt')));
  const state = s.enabled ? tx(STATE_TEXT[s.state] || STATE_TEXT.stopped) : tx('ausgeschaltet');
  head.appendChild(el('span', 'mcpstate ' + (s.enabled ? s.state : 'off'), state));
  row.appendChild(head);
  if (s.state === 'failed' && s.error) row.appendChild(el('pre', 'error small', s.error));
  if (s.tools.length) row.appendChild(el('p', 'muted small', tx('Werkzeuge: {0}', s.tools.join(', '))));
  const acts = el('div', 'row');
  if (!s.project) {
    const box = el('input');
    box.type = 'checkbox';
    box.checked = !!s.enabled;
    box.setAttribute('aria-label', tx('MCP-Server {0} eingeschaltet', s.name));
    box.addEventListener('change', async () => {
      try {
        await api().McpSetEnabled(s.name, box.checked);
      } catch (err) {
        failed(err, null);
      }
      redraw();
    });
    const label = el('label', 'check');
    label.append(box, el('span', '', tx('Eingeschaltet')));
    acts.appendChild(label);
  }
  acts.appendChild(button(tx('Neu verbinden'), '', async () => {
    try {
      await api().McpReconnect(s.name);
    } catch (err) {
      failed(err, null);
    }
    redraw();
  }));
  row.appendChild(acts);
  return row;
}

function consentRow(c, redraw) {
  const row = el('div', 'row mcpconsent');
  row.appendChild(el('span', '', tx('{0} in {1}', c.server, c.folder)));
  row.appendChild(button(tx('Zurücknehmen'), '', async () => {
    try {
      await api().McpRevoke(c.folder, c.server);
    } catch (err) {
      failed(err, null);
    }
    redraw();
  }));
  return row;
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

// The group of the settings dialog; it fills itself once the backend answered.
export function mcpGroup() {
  const group = el('fieldset', 'group');
  group.id = 'mcpServers';
  group.appendChild(el('legend', '', tx('MCP-Server')));
  const body = el('div', '');
  group.appendChild(body);
  const redraw = async () => {
    let answer;
    try {
      answer = await api().McpServers();
    } catch (err) {
      failed(err, null);
      return;
    }
    body.replaceChildren();
    const servers = listOf(answer && answer.servers).map(s => ({
      name: String(s.name), project: !!s.project, enabled: s.enabled !== false, state: String(s.state),
      error: s.error ? String(s.error) : '', tools: listOf(s.tools).map(String),
    }));
    if (!servers.length) {
      body.appendChild(el('p', 'muted small', tx('Keine MCP-Server eingerichtet. Ein Projekt kann sie in .mcp.json nennen.')));
    }
    for (const s of servers) body.appendChild(serverRow(s, redraw));
    const consents = listOf(answer && answer.consents);
    if (consents.length) {
      body.appendChild(el('p', 'small', tx('Erlaubte Server aus Projekten:')));
      for (const c of consents) body.appendChild(consentRow({ folder: String(c.folder), server: String(c.server) }, redraw));
    }
  };
  redraw();
  return group;
}
