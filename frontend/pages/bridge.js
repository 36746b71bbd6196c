// The bridge between the pages and the program around them, loaded before
// every other script. It gives the pages `backend.App.<Method>(...)` (a
// promise of the value; rejected with the error text) and `runtime`, the same
// in the desktop window and in a browser. In a browser it also draws the
// program's dialogs (folder, save file, yes/no) itself.
(function () {
  'use strict';

  const listeners = new Map();
  const dropHandlers = [];
  const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
  // The page hands over its translation once it knows its language.
  let text = key => key;
  const KEPT_TOKEN = 'varnixToken';

  function deliver(name, payload) {
    const fns = listeners.get(name);
    if (!fns) return;
    for (const fn of [...fns]) {
      try {
        fn(payload);
      } catch (err) {
        console.error(err);
      }
    }
  }

  function unwrap(reply) {
    if (reply && hasOwn(reply, 'error')) throw String(reply.error);
    return reply ? reply.result : undefined;
  }

  function isWebAddress(url) {
    try {
      const parsed = new URL(String(url));
      return parsed.protocol === 'http:' || parsed.protocol === 'https:';
    } catch {
      return false;
    }
  }

  // ---- desktop window: calls through the window's message handler --------
  // WebKit offers the handler to every frame, the preview's project page too.
  // The window wraps this script, in its top page only, in a function whose
  // argument is the launch's key; every message carries it, kept in this
  // closure and nowhere on `window`.
  function windowTransport(handler) {
    const key = typeof varnixWindowKey === 'string' ? varnixWindowKey : '';
    const send = message =>
      Promise.resolve(handler.postMessage(JSON.stringify({ key, ...message }))).then(reply =>
        unwrap(typeof reply === 'string' ? JSON.parse(reply) : reply),
      );
    return {
      call: (method, args) => send({ call: method, args }),
      shell: (what, value) => send({ shell: what, value }),
      listen() {},
    };
  }

  // ---- browser: calls over HTTP, events over one event stream ------------
  function browserTransport() {
    // The start page gives the token in this script's own address. The tab
    // keeps it in its session storage (no other origin, the preview's
    // included, reads that): a reload starts at /launch without it, and
    // launch.js trades it for a fresh one-time start address.
    const token = (() => {
      const own = document.currentScript && document.currentScript.src;
      const given = (own && new URL(own, location.href).searchParams.get('token')) || '';
      try {
        if (given) sessionStorage.setItem(KEPT_TOKEN, given);
        return given || sessionStorage.getItem(KEPT_TOKEN) || '';
      } catch {
        return given;
      }
    })();
    // The address bar shows neither the token nor the spent start code.
    if (location.search) history.replaceState(history.state, '', '/launch');

    function post(path, body) {
      return fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Varnix-Token': token },
        body: JSON.stringify(body),
        cache: 'no-store',
      })
        .catch(() => {
          throw text('Keine Verbindung zu varnix.');
        })
        .then(res =>
          res.json().catch(() => {
            throw text('Unlesbare Antwort von varnix') + ' (' + res.status + ')';
          }),
        )
        .then(unwrap);
    }

    const source = new EventSource('events?token=' + encodeURIComponent(token));
    const heard = new Set();
    function listen(name) {
      if (heard.has(name)) return;
      heard.add(name);
      source.addEventListener(name, ev => {
        let payload = null;
        try {
          payload = JSON.parse(ev.data);
        } catch {
          return;
        }
        deliver(name, payload);
      });
    }
    // Each (re)connection: the page may have missed events and should reload its state.
    source.addEventListener('open', () => deliver('shell:connected', null));

    return {
      call: (method, args) => post('call/' + encodeURIComponent(method), args),
      shell: (what, value) => post('shell/' + what, value === undefined ? {} : value),
      listen,
      token,
    };
  }

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnix;
  const inWindow = !!handler;
  const transport = inWindow ? windowTransport(handler) : browserTransport();

  function on(name, fn) {
    if (typeof fn !== 'function') return () => {};
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    transport.listen(name);
    return () => listeners.get(name).delete(fn);
  }

  const App = new Proxy(
    {},
    {
      get(_, method) {
        if (typeof method !== 'string' || method === 'then') return undefined;
        return (...args) => transport.call(method, args);
      },
    },
  );

  function copyText(value) {
    if (inWindow) return transport.shell('clipboard', String(value)).then(() => true, () => false);
    if (!navigator.clipboard) return Promise.resolve(false);
    return navigator.clipboard.writeText(String(value)).then(() => true, () => false);
  }

  function openAddress(url) {
    if (!isWebAddress(url)) return;
    if (inWindow) transport.shell('open', String(url)).catch(err => console.error(err));
    else window.open(String(url), '_blank', 'noopener,noreferrer');
  }

  const runtime = Object.freeze({
    EventsOn: on,
    BrowserOpenURL: openAddress,
    ClipboardSetText: copyText,
    // fn(x, y, paths): files dropped on the window, as paths. A browser tells
    // pages no paths, so there only the desktop window calls it.
    OnFileDrop(fn) {
      if (typeof fn !== 'function') return () => {};
      dropHandlers.push(fn);
      return () => {
        const at = dropHandlers.indexOf(fn);
        if (at >= 0) dropHandlers.splice(at, 1);
      };
    },
    // fn(text) gives the few texts of the dialogs drawn here in the page's language.
    UseTexts(fn) {
      text = fn;
    },
    WindowIsMaximised: () => (inWindow ? transport.shell('isMaximised') : Promise.resolve(false)),
    WindowMinimise() {
      if (inWindow) transport.shell('minimise').catch(err => console.error(err));
    },
    WindowToggleMaximise() {
      if (inWindow) transport.shell('toggleMaximise').catch(err => console.error(err));
    },
    Quit() {
      transport.shell('quit').catch(err => console.error(err));
    },
  });

  // What the window itself delivers into the page.
  Object.defineProperty(window, '__varnixShell', {
    value: Object.freeze({
      event: (name, payload) => deliver(name, payload),
      drop(x, y, paths) {
        for (const fn of [...dropHandlers]) {
          try {
            fn(x, y, paths);
          } catch (err) {
            console.error(err);
          }
        }
      },
    }),
  });
  Object.defineProperty(window, 'backend', { value: Object.freeze({ App }), enumerable: true });
  Object.defineProperty(window, 'runtime', { value: runtime, enumerable: true });

  if (inWindow) {
    // Drag regions of the frameless window: elements marked data-drag move
    // it, a double click toggles maximise; controls inside them stay controls.
    const CONTROLS = 'button, a, input, textarea, select, [contenteditable], [data-no-drag]';
    const dragRegion = target =>
      target instanceof Element && target.closest('[data-drag]') && !target.closest(CONTROLS);
    window.addEventListener('mousedown', ev => {
      if (ev.button === 0 && ev.detail === 1 && dragRegion(ev.target)) {
        ev.preventDefault();
        transport.shell('drag').catch(err => console.error(err));
      }
    });
    window.addEventListener('dblclick', ev => {
      if (dragRegion(ev.target)) runtime.WindowToggleMaximise();
    });
    return;
  }

  // ---- browser only: what the window would do with its own means --------
  on('shell:theme', p => {
    const theme = p && p.theme;
    document.documentElement.style.colorScheme = theme === 'light' || theme === 'dark' ? theme : '';
  });
  on('shell:clipboard', p => {
    if (p) copyText(p.text);
  });
  on('shell:open', p => {
    if (p) openAddress(p.url);
  });
  on('shell:notify', p => {
    if (!p || typeof Notification === 'undefined') return;
    const show = () => new Notification(String(p.title || ''), { body: String(p.body || ''), tag: String(p.id || '') });
    if (Notification.permission === 'granted') show();
    else if (Notification.permission === 'default') {
      Notification.requestPermission().then(answer => {
        if (answer === 'granted') show();
      });
    }
  });

  // The program's dialogs, one at a time, in the order they were asked.
  const asked = [];
  let shown = null;

  on('shell:dialog', request => {
    if (!request || asked.some(r => r.id === request.id) || (shown && shown.id === request.id)) return;
    asked.push(request);
    whenReady(showNext);
  });
  on('shell:dialogEnd', p => {
    const id = p && p.id;
    const at = asked.findIndex(r => r.id === id);
    if (at >= 0) asked.splice(at, 1);
    if (shown && shown.id === id) closeShown();
  });

  function whenReady(fn) {
    if (document.body) fn();
    else document.addEventListener('DOMContentLoaded', fn, { once: true });
  }

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === 'style') node.setAttribute('style', value);
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node[key] = value;
    }
    for (const child of children) if (child) node.append(child);
    return node;
  }

  const BUTTON = 'padding:6px 16px;border-radius:6px;border:1px solid #888;background:transparent;color:inherit;cursor:pointer;font:inherit';

  function closeShown() {
    const node = document.getElementById('shellDialog');
    if (node) node.remove();
    shown = null;
    whenReady(showNext);
  }

  function answer(request, value) {
    if (shown !== request) return;
    closeShown();
    transport.shell('answer', { id: request.id, value }).catch(err => console.error(err));
  }

  function joinPath(folder, name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
  }

  function showNext() {
    if (shown || asked.length === 0) return;
    const request = asked.shift();
    shown = request;
    const box = el('div', {
      style:
        'background:Canvas;color:CanvasText;border:1px solid #888;border-radius:10px;padding:18px;min-width:420px;max-width:640px;display:flex;flex-direction:column;gap:12px;box-shadow:0 8px 30px rgba(0,0,0,.35)',
    });
    const overlay = el(
      'div',
      {
        id: 'shellDialog',
        role: 'dialog',
        style:
          'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.45);font:14px system-ui,sans-serif',
      },
      box,
    );
    overlay.setAttribute('aria-modal', 'true');
    box.append(el('div', { textContent: request.title || 'varnix', style: 'font-weight:600;font-size:15px' }));

    if (request.kind === 'ask') {
      const no = el('button', { id: 'shellNo', type: 'button', textContent: text('Nein'), style: BUTTON, onclick: () => answer(request, false) });
      const yes = el('button', { id: 'shellYes', type: 'button', textContent: text('Ja'), style: BUTTON, onclick: () => answer(request, true) });
      box.append(
        el('p', { id: 'shellAsk', textContent: request.text || '', style: 'margin:0;white-space:pre-wrap' }),
        el('div', { style: 'display:flex;gap:8px;justify-content:flex-end' }, yes, no),
      );
      overlay.addEventListener('keydown', ev => {
        if (ev.key === 'Escape') answer(request, false);
      });
      document.body.append(overlay);
      no.focus();
      return;
    }

    const saving = request.kind === 'save';
    const start = String(request.start || '');
    const fileName = String(request.name || '');
    const path = el('input', {
      id: 'shellPath',
      type: 'text',
      spellcheck: false,
      value: saving ? joinPath(start, fileName) : start,
      style: 'padding:6px 8px;border:1px solid #888;border-radius:6px;background:Field;color:FieldText;font:inherit',
    });
    const list = el('div', { style: 'max-height:300px;overflow:auto;border:1px solid #8884;border-radius:6px;padding:4px' });
    const fault = el('div', { style: 'color:#d33;min-height:1em' });
    const cancel = el('button', { id: 'shellCancel', type: 'button', textContent: text('Abbrechen'), style: BUTTON, onclick: () => answer(request, null) });
    const ok = el('button', {
      id: 'shellOk',
      type: 'button',
      textContent: text('OK'),
      style: BUTTON,
      onclick: () => {
        const chosen = path.value.trim();
        if (chosen) answer(request, chosen);
      },
    });
    let listed = start;

    // Lists the folders inside `folder`; a click goes into one.
    function browse(folder) {
      transport
        .shell('folders', { path: folder })
        .then(listing => {
          if (shown !== request) return;
          listed = listing.path;
          fault.textContent = '';
          const name = saving ? path.value.slice(path.value.lastIndexOf('/') + 1) || fileName : '';
          path.value = saving ? joinPath(listing.path, name) : listing.path;
          const rows = [];
          if (listing.parent) rows.push(['..', listing.parent]);
          for (const sub of listing.folders) rows.push([sub, joinPath(listing.path, sub)]);
          list.replaceChildren(
            ...rows.map(([label, target]) =>
              el('button', {
                type: 'button',
                textContent: label === '..' ? '↑ ' + text('Übergeordneter Ordner') : '📁 ' + label,
                title: target,
                style: 'display:block;width:100%;text-align:left;padding:4px 6px;border:0;background:transparent;color:inherit;cursor:pointer;font:inherit',
                onclick: () => browse(target),
              }),
            ),
          );
        })
        .catch(err => {
          if (shown === request) fault.textContent = String(err);
        });
    }

    path.addEventListener('keydown', ev => {
      if (ev.key === 'Enter') ok.click();
    });
    overlay.addEventListener('keydown', ev => {
      if (ev.key === 'Escape') answer(request, null);
    });
    box.append(path, list, fault, el('div', { style: 'display:flex;gap:8px;justify-content:flex-end' }, ok, cancel));
    document.body.append(overlay);
    path.focus();
    browse(listed);
  }
})();
