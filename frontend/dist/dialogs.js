// Modal dialogs and the page's start. Dialogs are native <dialog> elements, so
// Escape and the focus trap come from the browser.

// Confirmation: resolves to true only for the confirm button.
function ask(title, text, confirmLabel) {
  const dlg = $('confirm');
  dlg.querySelector('.dlgtitle').textContent = title;
  dlg.querySelector('.dlgtext').textContent = text;
  dlg.querySelector('.dlgok').textContent = confirmLabel;
  dlg.returnValue = '';
  return new Promise(resolve => {
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok'), { once: true });
    dlg.showModal();
    dlg.querySelector('.dlgcancel').focus();
  });
}

// Renaming: `action` gets the field's text when the user confirms.
function openRename(name, heading, action) {
  const dlg = $('rename');
  const field = dlg.querySelector('.dlgname');
  dlg.querySelector('.dlgtitle').textContent = heading || tx('Sitzung umbenennen');
  field.value = String(name || '').slice(0, 100);
  dlg.returnValue = '';
  dlg.addEventListener('close', () => {
    if (dlg.returnValue === 'ok') action(field.value);
  }, { once: true });
  dlg.showModal();
  field.focus();
  field.select();
}

// The sign-in screen stands in front of everything while no model is set up.
function gate(text) {
  const need = !!(cur && cur.state.needSetup);
  $('login').hidden = !need;
  if (need && text) $('loginText').textContent = text;
}

function wireDialogs() {
  $('rename').querySelector('.dlgcancel').addEventListener('click', () => $('rename').close('cancel'));
}

async function startPage() {
  wirePage();
  wireDialogs();
  bindEvents();
  if (shell().OnFileDrop) shell().OnFileDrop(() => {});
  // A page that lost its event stream may have missed events: it draws the
  // shown session afresh once the stream is back.
  let connections = 0;
  if (shell().EventsOn) {
    shell().EventsOn('shell:connected', () => {
      if (++connections > 1 && cur) api().GetState().then(state => show(state, true)).catch(() => {});
    });
  }
  let remembered = '';
  try {
    remembered = localStorage.getItem('area') || '';
  } catch {
    remembered = '';
  }
  let state;
  try {
    state = await api().GetState();
  } catch (err) {
    $('status').classList.add('bad');
    $('status').querySelector('span').textContent = errText(err);
    return;
  }
  if (setLang(state.lang)) {
    location.reload();
    return;
  }
  if (!state.welcomed && typeof openWelcome === 'function') openWelcome();
  show(state, true);
  if (remembered === 'chat' && !state.sessionId) await call(api().NewChat(), true);
  ping();
  setInterval(ping, 20000);
  if (typeof checkUpdate === 'function') {
    checkUpdate(false);
    setInterval(() => checkUpdate(false), 6 * 3600 * 1000);
  }
}

startPage();
