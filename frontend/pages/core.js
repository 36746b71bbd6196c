// The small core the features register with: handlers for a session's events,
// what to redraw when a view is shown, the slash commands and the keyboard
// shortcuts. It never calls a feature by name; a feature imports it, never the
// other way round.

import { commandName } from './lang.js';
import { views, cur } from './view.js';

export function api() {
  return window.backend.App;
}

export function shell() {
  return window.runtime;
}

// ---- a session's events ----

const sessionHandlers = new Map();

// fn(view, payload) for each event `name` of a session that has a view.
export function onSession(name, fn) {
  if (!sessionHandlers.has(name)) {
    const fns = [];
    sessionHandlers.set(name, fns);
    shell().EventsOn(name, payload => {
      const v = payload && views.get(payload.sid);
      if (v) for (const handle of fns) handle(v, payload);
    });
  }
  sessionHandlers.get(name).push(fn);
}

// ---- showing a view ----

const showHandlers = [];

// fn(view) after a view came on screen, to draw what belongs to it.
export function onShow(fn) {
  showHandlers.push(fn);
}

export function shown(v) {
  for (const fn of showHandlers) fn(v);
}

// ---- slash commands ----

// In the order the suggestions and the help list them. coding: only in the
// coding area; arg: takes text after the name; idle: refused while the agent works.
const COMMANDS = [
  { name: 'neu', text: 'Neu anfangen: neue Sitzung oder neuer Chat' },
  { name: 'chat', text: 'In den Chat wechseln' },
  { name: 'schmiede', text: 'In die Schmiede wechseln' },
  { name: 'projekte', text: 'Alle Projekte ansehen und wechseln' },
  { name: 'projekt', text: 'Neues Projekt Schritt für Schritt anlegen' },
  { name: 'modell', text: 'Modell und Denkstärke wählen' },
  { name: 'plan', text: 'Nur planen, nichts ändern', coding: true },
  { name: 'fragen', text: 'Vor jeder Änderung fragen', coding: true },
  { name: 'auto', text: 'Dateien ohne Rückfrage ändern, Befehle fragen weiter', coding: true },
  { name: 'zurück', text: 'Letzte Nachricht samt Dateiänderungen zurücksetzen' },
  { name: 'änderungen', text: 'Alle geänderten Dateien zeigen', coding: true },
  { name: 'versionen', text: 'Versionen speichern, zurückholen, GitHub', coding: true },
  { name: 'dateien', text: 'Dateibaum zeigen', coding: true },
  { name: 'vorschau', text: 'Webseite aus dem Projekt zeigen', coding: true, arg: true },
  { name: 'zusammenfassen', text: 'Gedächtnis der KI freimachen' },
  { name: 'notizen', text: 'VARNIX.md mit Projektregeln anlegen lassen', coding: true, idle: true },
  { name: 'skills', text: 'Skills und Plugins ansehen oder bauen lassen' },
  { name: 'gelernt', text: 'Was sich varnix zu diesem Ordner gemerkt hat', coding: true },
  { name: 'name', text: 'Sitzung umbenennen', arg: true },
  { name: 'speichern', text: 'Chat als Markdown-Datei speichern' },
  { name: 'konto', text: 'Konto ansehen, anmelden oder abmelden' },
  { name: 'einstellungen', text: 'Modelle, Design, Websuche' },
  { name: 'hilfe', text: 'Tastenkürzel und Befehle' },
].map(c => Object.freeze({ ...c, shown: commandName(c.name) }));

const commandRuns = new Map();

// run(view, argument) for the command `name` of the table.
export function onCommand(name, run) {
  if (!COMMANDS.some(c => c.name === name)) throw new Error('Unbekannter Befehl: ' + name);
  commandRuns.set(name, run);
}

export function allCommands() {
  return COMMANDS;
}

// The commands the view offers.
export function usableCommands(v) {
  const coding = !!(v && v.sid && !v.state.chat);
  return COMMANDS.filter(c => coding || !c.coding);
}

export function runCommand(name, v = cur, arg = '') {
  commandRuns.get(name)(v, arg);
}

// ---- keyboard shortcuts ----

const keyRuns = new Map();

// `key` is a key name ("F1", "Escape") or "Ctrl+" and a lower-case key. fn(event)
// may return false to leave the key to the page.
export function onKey(key, fn) {
  keyRuns.set(key, fn);
}

export function keyRun(e) {
  if (keyRuns.has(e.key)) return keyRuns.get(e.key);
  if (!e.ctrlKey || e.altKey || e.shiftKey) return null;
  return keyRuns.get('Ctrl+' + e.key.toLowerCase()) || null;
}
