// Bringing a session on screen from its snapshot: the view is made once and
// redrawn only when the snapshot is fresh; the features draw the rest.

import { $ } from './dom.js';
import { shown } from './core.js';
import { cur, lastSid, newView, setCurrent, views } from './view.js';
import { atEndNow, notePlace, scrollBox, toEnd } from './log.js';
import { failed } from './errors.js';
import { fill } from './history.js';
import { gate } from './signin.js';

function saveCurrent() {
  if (!cur) return;
  cur.scroll = atEndNow() ? null : scrollBox().scrollTop;
  cur.draft = $('input').value;
}

function rememberArea(name) {
  try {
    localStorage.setItem('area', name);
  } catch {
    // a page without storage forgets the area
  }
}

export function show(state, fresh) {
  saveCurrent();
  const sid = state.sessionId || '';
  let v = sid ? views.get(sid) : null;
  if (!v) {
    v = newView(state);
    if (sid) views.set(sid, v);
    fill(v);
  } else if (fresh) {
    v.state = state;
    v.plan = state.plan || [];
    v.used = state.used || 0;
    v.total = state.total || 0;
    fill(v);
  } else {
    v.state = Object.assign({}, state, { items: null });
    v.plan = state.plan || v.plan;
    if (state.total) {
      v.used = state.used;
      v.total = state.total;
    }
  }
  setCurrent(v);
  const name = state.chat ? 'chat' : 'schmiede';
  lastSid[name] = sid;
  rememberArea(name);
  const box = scrollBox();
  box.replaceChildren(v.chat);
  if (v.scroll === null) toEnd();
  else {
    box.scrollTop = v.scroll;
    notePlace();
  }
  $('composer').hidden = !sid;
  $('input').value = v.draft;
  $('menu').hidden = true;
  document.documentElement.dataset.theme = state.theme || 'system';
  $('stats').textContent = '';
  shown(v);
  if (sid) $('input').focus();
  // Last: the sign-in screen may take the focus.
  gate();
  return v;
}

// Every call that answers with a snapshot: show it, or say why not.
export async function call(promise, fresh) {
  try {
    const state = await promise;
    return show(state, fresh);
  } catch (err) {
    failed(err);
    return null;
  }
}
