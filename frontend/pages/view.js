// One view per opened session: its chat nodes and everything the page keeps
// about it, declared here in one shape. `cur` is the view on screen.

import { el } from './dom.js';

export const views = new Map();
export let cur = null;
// The last session shown per area, to come back to it.
export const lastSid = { chat: '', schmiede: '' };

export function setCurrent(v) {
  cur = v;
}

export function isCurrent(v) {
  return v === cur;
}

export function busy(v) {
  return !!(v && v.state.busy);
}

export function area() {
  return cur && cur.state.chat ? 'chat' : 'schmiede';
}

export function newView(state) {
  return {
    state,
    sid: state.sessionId || '',
    chat: el('div', 'chat'),
    // The scroll position when it was left (null: at the end) and the field's text.
    scroll: null,
    draft: '',
    // Streaming: the answer's node with its unchanging part and its tail, the
    // raw text, and the thought being written.
    textEl: null,
    tailEl: null,
    raw: '',
    stable: 0,
    drawQueued: false,
    thoughtEl: null,
    // The busy line: { el, start, tokens } while shown.
    thinking: null,
    // Tool cards by call id; `running` is a card drawn from the snapshot before its id is known.
    tools: new Map(),
    running: null,
    // Counts the redraws, so that older parts of a long history stop when a newer one starts.
    fillNo: 0,
    // Pictures named in answers: path → promise of the file.
    pics: new Map(),
    plan: state.plan || [],
    used: state.used || 0,
    total: state.total || 0,
    // Mode changes go out one after the other.
    modeCalls: Promise.resolve(),
    // The composer: messages waiting for the turn to end, and attachments.
    queue: [],
    attach: [],
    // The side panel: changed files, the file tree and viewer, the background
    // commands (id → { info, out }) and the preview.
    changed: [],
    openFile: null,
    openDirs: new Set(),
    openChanges: new Set(),
    stats: new Map(),
    treeNo: 0,
    fileNo: 0,
    changesNo: 0,
    statsNo: 0,
    changesTimer: 0,
    bg: new Map(),
    bgFetched: new Set(),
    bgStopping: new Set(),
    web: '',
    preview: '',
    webTimer: 0,
    // The versions tab.
    git: {
      info: null, busy: '', error: '', note: '', text: '', repo: null, pub: false, waiting: false,
      patches: new Map(), timer: 0,
    },
  };
}
