// The dialogs and screens in front of the work: settings with profiles, the
// first start, the sign-in screen, the account, the update offer, undo, the
// skills manager and what was learned.
import test from 'node:test';
import assert from 'node:assert/strict';
import { baseState, withPage } from './page.mjs';

// Runs `fn` of one of the page's modules.
function run(page, file, fn, ...args) {
  return page.mod(file)[fn](...args);
}

// The view on screen.
function current(page) {
  return page.mod('view.js').cur;
}

function config(over = {}) {
  return {
    profiles: [{ name: 'Testserver', account: false, base_url: 'http://127.0.0.1:9/v1', api_key: '', model: 'fake-model',
      max_tokens: 8192, context_tokens: 32768 }],
    active: 'Testserver', lang: 'de', mode: 'fragen', theme: 'hell', notify: false, auto: false, search: '',
    search_url: '', search_key: '', welcomed: true, rev: 2, ...over,
  };
}

const HORDE = { name: 'AI Horde', account: false, base_url: 'https://horde.example/v1', api_key: '', model: 'Qwen/Default',
  max_tokens: 3072, context_tokens: 19456 };

// A settings store that SaveSettings writes and GetSettings reads, like the backend.
function store(cfg, extra = {}) {
  const saved = [];
  let current = JSON.parse(JSON.stringify(cfg));
  return {
    saved,
    answers: {
      GetSettings: () => JSON.parse(JSON.stringify(current)),
      SaveSettings: next => {
        saved.push(JSON.parse(JSON.stringify(next)));
        current = JSON.parse(JSON.stringify(next));
        return null;
      },
      HordeProfile: () => ({ ...HORDE }),
      ...extra,
    },
  };
}

// Waits for what an answer of the fake backend draws.
async function until(page, check) {
  for (let i = 0; i < 200 && !check(); i++) await page.tick(10);
  assert.ok(check(), 'drawn in time');
}

function byText(root, selector, text) {
  return [...root.querySelectorAll(selector)].find(n => n.textContent.trim() === text);
}

function click(page, root, text) {
  const b = byText(root, 'button', text);
  assert.ok(b, `a button "${text}"`);
  b.click();
  return b;
}

function type(page, input, value) {
  input.value = value;
  input.dispatchEvent(new page.window.Event('input', { bubbles: true }));
}

function fieldOf(dlg, label) {
  const name = byText(dlg, '.fieldname', label);
  assert.ok(name, `a field "${label}"`);
  return name.parentElement.querySelector('input, select, textarea');
}

async function openSettings(page) {
  run(page, 'settings.js', 'openSettings');
  await page.tick(5);
  const dlg = page.$('settings');
  assert.ok(dlg.open);
  return dlg;
}

test('settings: new own servers get free names, empty limits get defaults, the active profile keeps its place', async () => {
  const s = store(config());
  await withPage({ answers: s.answers }, async page => {
    const dlg = await openSettings(page);
    const names = () => [...dlg.querySelectorAll('.profbtn')].map(b => b.textContent);
    assert.deepEqual(names(), ['Testserver']);
    assert.ok(byText(dlg, 'button', 'Löschen').disabled, 'the last profile cannot be deleted');
    click(page, dlg, 'Eigenen Server hinzufügen');
    click(page, dlg, 'Eigenen Server hinzufügen');
    assert.deepEqual(names(), ['Testserver', 'Profil 2', 'Profil 3']);
    assert.equal(page.document.activeElement, fieldOf(dlg, 'Name'), 'the new name is focused for typing');
    type(page, fieldOf(dlg, 'Server-Adresse'), ' http://127.0.0.1:8080/v1 ');
    fieldOf(dlg, 'Kontext (Tokens)').value = '';
    fieldOf(dlg, 'Antwort höchstens (Tokens)').value = '';
    // Back to the first profile: renaming the active one keeps it active.
    dlg.querySelectorAll('.profbtn')[0].click();
    type(page, fieldOf(dlg, 'Name'), 'Werkstatt');
    dlg.querySelector('form').dispatchEvent(new page.window.Event('submit', { cancelable: true }));
    await page.tick(5);
    assert.equal(s.saved.length, 1);
    const cfg = s.saved[0];
    assert.equal(cfg.active, 'Werkstatt');
    assert.deepEqual(cfg.profiles.map(p => p.name), ['Werkstatt', 'Profil 2', 'Profil 3']);
    assert.equal(cfg.profiles[2].base_url, 'http://127.0.0.1:8080/v1');
    assert.equal(cfg.profiles[2].context_tokens, 32768);
    assert.equal(cfg.profiles[2].max_tokens, 8192);
    assert.equal(dlg.open, false);
    assert.ok(page.called('GetState').length >= 2, 'the page takes the new settings');
  });
});

test('settings: an unset answer limit fits a small context instead of making the profile unsavable', async () => {
  const cases = [
    // context field, answer field → saved context, answer
    ['8192', '', 8192, 2048],
    ['', '', 32768, 8192],
    ['8192', '4096', 8192, 4096],
    ['4096', '8192', 4096, 8192],
  ];
  for (const [context, answer, savedContext, savedAnswer] of cases) {
    const s = store(config());
    await withPage({ answers: s.answers }, async page => {
      const dlg = await openSettings(page);
      fieldOf(dlg, 'Kontext (Tokens)').value = context;
      fieldOf(dlg, 'Antwort höchstens (Tokens)').value = answer;
      click(page, dlg, 'Speichern');
      await page.tick(5);
      const p = s.saved[0].profiles[0];
      assert.deepEqual([p.context_tokens, p.max_tokens], [savedContext, savedAnswer], `${context}/${answer}`);
    });
  }
});

test('settings: a refused save shows the backend text, keeps the dialog and what was typed', async () => {
  const refusal = 'Profil „Testserver“: Die Server-Adresse muss mit http:// oder https:// beginnen.';
  const s = store(config(), { SaveSettings: () => { throw refusal; } });
  await withPage({ answers: s.answers }, async page => {
    const dlg = await openSettings(page);
    type(page, fieldOf(dlg, 'Server-Adresse'), 'ftp://irgendwo');
    type(page, fieldOf(dlg, 'API-Schlüssel'), 'geheim');
    fieldOf(dlg, 'Design').value = 'dunkel';
    click(page, dlg, 'Speichern');
    await page.tick(5);
    assert.ok(dlg.open);
    assert.equal(dlg.querySelector('.error').textContent, refusal);
    assert.equal(fieldOf(dlg, 'Server-Adresse').value, 'ftp://irgendwo');
    assert.equal(fieldOf(dlg, 'API-Schlüssel').value, 'geheim');
    assert.equal(fieldOf(dlg, 'Design').value, 'dunkel');
  });
});

test('settings: the connection test counts models, suggests them and shows failures', async () => {
  const answers = [['a', 'b'], ['solo'], []];
  const s = store(config(), {
    TestProfile: () => {
      const next = answers.shift();
      if (!next) throw 'Der Server antwortet mit 401: Schlüssel ungültig.';
      return next;
    },
  });
  await withPage({ answers: s.answers }, async page => {
    const dlg = await openSettings(page);
    const result = () => dlg.querySelector('.testresult');
    for (const expected of ['Verbunden, 2 Modelle gefunden', 'Verbunden, 1 Modell gefunden', 'Verbunden']) {
      click(page, dlg, 'Verbindung testen');
      await page.tick(5);
      assert.equal(result().textContent, expected);
      assert.ok(result().classList.contains('ok'));
    }
    click(page, dlg, 'Verbindung testen');
    await page.tick(5);
    assert.equal(result().textContent, 'Der Server antwortet mit 401: Schlüssel ungültig.');
    assert.ok(result().classList.contains('bad'));
    assert.equal(page.called('TestProfile')[0][1].base_url, 'http://127.0.0.1:9/v1');
  });
  // The ids of a successful test become the model field's suggestions.
  await withPage({ answers: store(config(), { TestProfile: () => ['m1', 'm2'] }).answers }, async page => {
    const dlg = await openSettings(page);
    click(page, dlg, 'Verbindung testen');
    await page.tick(5);
    assert.deepEqual([...dlg.querySelectorAll('#setModels option')].map(o => o.value), ['m1', 'm2']);
  });
});

test('settings: deleting is refused for a signed-in account, and the search rows follow the service', async () => {
  const cfg = config({
    profiles: [{ name: 'varnix-Konto', account: true, base_url: '', api_key: 'vx-1', model: '', max_tokens: 8192, context_tokens: 32768 },
      config().profiles[0]],
    active: 'varnix-Konto', search: 'searxng', search_url: 'http://127.0.0.1:8888',
  });
  await withPage({ state: baseState({ profile: 'varnix-Konto' }), answers: store(cfg).answers }, async page => {
    const dlg = await openSettings(page);
    assert.ok(byText(dlg, 'button', 'Löschen').disabled);
    assert.match(dlg.textContent, /Modell, Schlüssel und Server kommen von deinem varnix-Konto\./);
    assert.ok(byText(dlg, 'button', 'Konto und Abmelden'));
    const rows = () => ['SearXNG-Adresse', 'Brave-Schlüssel'].map(l => byText(dlg, '.fieldname', l).parentElement.hidden);
    assert.deepEqual(rows(), [false, true]);
    const service = fieldOf(dlg, 'Suchdienst');
    service.value = 'brave';
    service.dispatchEvent(new page.window.Event('change'));
    assert.deepEqual(rows(), [true, false]);
    dlg.querySelectorAll('.profbtn')[1].click();
    assert.equal(byText(dlg, 'button', 'Löschen').disabled, false);
  });
});

test('settings: AI Horde is added once, takes an offered model and marks a chosen one that is offline', async () => {
  const cfg = config({ profiles: [config().profiles[0], { ...HORDE, name: 'AI Horde', base_url: 'http://127.0.0.1:9/v1' }] });
  const models = [{ id: 'org/Erstes', name: 'Erstes', text: 'schnell' }, { id: 'org/Zweites', name: 'Zweites', text: '' }];
  const s = store(cfg, { HordeModels: () => models, HordeSite: () => null });
  await withPage({ answers: s.answers }, async page => {
    const dlg = await openSettings(page);
    click(page, dlg, 'AI Horde hinzufügen');
    await until(page, () => dlg.querySelector('.hordelist input'));
    const names = [...dlg.querySelectorAll('.profbtn')].map(b => b.textContent);
    assert.deepEqual(names, ['Testserver', 'AI Horde', 'AI Horde 2'], 'a taken name gets " 2"');
    assert.match(dlg.textContent, /gehört nicht zu varnix/);
    const radios = [...dlg.querySelectorAll('.hordelist input')];
    assert.deepEqual(radios.map(r => r.value), ['org/Erstes', 'org/Zweites']);
    assert.ok(radios[0].checked, 'a fresh profile takes the first offered model');
    radios[1].checked = true;
    radios[1].dispatchEvent(new page.window.Event('change'));
    click(page, dlg, 'Website');
    assert.deepEqual(page.called('HordeSite').at(-1), ['HordeSite', '']);
    click(page, dlg, 'Speichern');
    await page.tick(5);
    const saved = s.saved[0].profiles[2];
    assert.equal(saved.model, 'org/Zweites');
    assert.equal(saved.fresh, undefined, 'the mark stays in the page');
  });
  // A second press shows the Horde profile that exists; a chosen model nobody offers is listed first.
  const cfg2 = config({ profiles: [{ ...HORDE, model: 'org/Alt' }] });
  await withPage({ answers: store(cfg2, { HordeModels: () => models }).answers }, async page => {
    const dlg = await openSettings(page);
    await page.tick(10);
    click(page, dlg, 'AI Horde hinzufügen');
    await until(page, () => dlg.querySelector('.hordelist label'));
    assert.equal(dlg.querySelectorAll('.profbtn').length, 1);
    const first = dlg.querySelector('.hordelist label');
    assert.match(first.textContent, /^Alt.*Gerade nicht online/);
    assert.ok(first.querySelector('input').checked);
  });
  await withPage({ answers: store(cfg2, { HordeModels: () => [] }).answers }, async page => {
    const dlg = await openSettings(page);
    await until(page, () => /Gerade bietet/.test(dlg.querySelector('.hordelist').textContent));
    assert.match(dlg.querySelector('.hordelist').textContent, /Gerade bietet niemand ein passendes Modell an/);
  });
});

test('settings: "Suchen" fills the address from a server found on this PC, and is absent without discovery', async () => {
  const found = { servers: [{ address: 'http://127.0.0.1:11434/v1', kind: 'ollama', models: ['qwen'], context: 65536 }] };
  await withPage({ answers: store(config(), { LocalServers: () => found }).answers }, async page => {
    const dlg = await openSettings(page);
    click(page, dlg, 'Eigenen Server hinzufügen');
    await page.tick(5);
    click(page, dlg, 'Suchen');
    await page.tick(5);
    assert.equal(fieldOf(dlg, 'Server-Adresse').value, 'http://127.0.0.1:11434/v1');
    assert.equal(fieldOf(dlg, 'Modell').value, 'qwen');
    assert.equal(fieldOf(dlg, 'Kontext (Tokens)').value, '65536');
  });
  for (const LocalServers of [undefined, () => ({ servers: [] }), () => { throw 'Unbekannte Methode: LocalServers'; }]) {
    await withPage({ answers: store(config(), LocalServers ? { LocalServers } : {}).answers }, async page => {
      const dlg = await openSettings(page);
      await page.tick(5);
      assert.equal(byText(dlg, 'button', 'Suchen'), undefined);
    });
  }
});

test('first start: choices save at once, Horde becomes the active profile, the wizard hides', async () => {
  const s = store(config({ welcomed: false, profiles: [{ ...config().profiles[0] }, { ...HORDE, model: 'alt' }] }),
    { HordeModels: () => [{ id: 'org/Da', name: 'Da', text: '' }] });
  await withPage({ state: baseState({ welcomed: false }), answers: s.answers }, async page => {
    await page.tick(5);
    assert.equal(page.$('welcome').hidden, false);
    assert.equal(page.$('app').inert, true);
    assert.equal(page.$('wizTitle').textContent, 'Willkommen bei varnix');
    assert.equal(page.$('wizBack').hidden, true);
    const submit = () => page.$('welcome').dispatchEvent(new page.window.Event('submit', { cancelable: true }));
    submit();
    await page.tick(5);
    assert.equal(s.saved[0].lang, 'de', '"Weiter" saves the language even without a click');
    assert.equal(page.$('wizTitle').textContent, 'Wie soll varnix aussehen?');
    const dunkel = page.$('wizList').querySelector('input[value="dunkel"]');
    dunkel.checked = true;
    dunkel.dispatchEvent(new page.window.Event('change'));
    await page.tick(5);
    assert.equal(page.document.documentElement.dataset.theme, 'dunkel');
    assert.equal(s.saved.at(-1).theme, 'dunkel');
    submit();
    await page.tick(5);
    submit();
    await page.tick(5);
    assert.equal(page.$('wizNext').textContent, 'Los geht’s');
    const horde = page.$('wizList').querySelector('input[value="horde"]');
    horde.checked = true;
    horde.dispatchEvent(new page.window.Event('change'));
    await page.tick(5);
    assert.match(page.$('wizHorde').textContent, /gehört nicht zu varnix/);
    submit();
    await page.tick(10);
    const last = s.saved.at(-1);
    assert.equal(last.welcomed, true);
    assert.equal(last.active, 'AI Horde');
    assert.deepEqual(last.profiles.map(p => [p.name, p.model]), [['Testserver', 'fake-model'], ['AI Horde', 'org/Da']]);
    assert.equal(page.$('welcome').hidden, true);
    assert.equal(page.$('app').inert, false);
  });
});

test('first start: a found server is one choice handed to the backend; a failed save keeps the wizard', async () => {
  const found = { servers: [{ address: 'http://127.0.0.1:8080/v1', kind: 'llama', models: ['tiny'], context: 16384 }] };
  const used = [];
  const s = store(config({ welcomed: false }), { LocalServers: () => found, UseLocalServer: (...args) => { used.push(args); return null; } });
  await withPage({ state: baseState({ welcomed: false }), answers: s.answers }, async page => {
    await page.tick(5);
    const submit = () => page.$('welcome').dispatchEvent(new page.window.Event('submit', { cancelable: true }));
    for (let i = 0; i < 3; i++) {
      submit();
      await page.tick(5);
    }
    const values = [...page.$('wizList').querySelectorAll('input')].map(r => r.value);
    assert.deepEqual(values, ['server0', 'konto', 'horde', 'eigen']);
    assert.ok(page.$('wizList').querySelector('input[value="konto"]').checked, 'the account stays the default');
    const server = page.$('wizList').querySelector('input[value="server0"]');
    server.checked = true;
    server.dispatchEvent(new page.window.Event('change'));
    await page.tick(5);
    submit();
    await page.tick(10);
    assert.deepEqual(used, [['http://127.0.0.1:8080/v1', 'tiny']], 'the backend makes the profile');
    assert.equal(s.saved.at(-1).welcomed, true);
    assert.equal(page.$('welcome').hidden, true);
  });
  const failing = store(config({ welcomed: false }));
  let saves = 0;
  failing.answers.SaveSettings = () => {
    if (++saves > 1) throw 'Die Einstellungen ließen sich nicht speichern: Datenträger voll';
    return null;
  };
  await withPage({ state: baseState({ welcomed: false }), answers: failing.answers }, async page => {
    await page.tick(5);
    const submit = () => page.$('welcome').dispatchEvent(new page.window.Event('submit', { cancelable: true }));
    for (let i = 0; i < 4; i++) {
      submit();
      await page.tick(5);
    }
    assert.equal(page.$('welcome').hidden, false);
    assert.equal(page.$('wizError').textContent, 'Die Einstellungen ließen sich nicht speichern: Datenträger voll');
    assert.equal(page.$('wizNext').disabled, false);
  });
});

test('sign-in screen: shown while setup is needed; own server makes the first plain profile active', async () => {
  const cfg = config({
    profiles: [{ name: 'varnix-Konto', account: true, base_url: '', api_key: '', model: '', max_tokens: 8192, context_tokens: 32768 },
      config().profiles[0]],
    active: 'varnix-Konto',
  });
  let need = true;
  const s = store(cfg, { GetState: () => baseState({ needSetup: need, profiles: ['varnix-Konto', 'Testserver'] }) });
  const save = s.answers.SaveSettings;
  s.answers.SaveSettings = next => {
    need = false;
    return save(next);
  };
  await withPage({ answers: s.answers }, async page => {
    await page.tick(5);
    assert.equal(page.$('login').hidden, false);
    assert.equal(page.$('app').inert, true);
    assert.equal(page.$('loginText').textContent, 'Die Anmeldung öffnet sich in deinem Browser. Danach geht es hier von selbst weiter.');
    assert.equal(page.$('loginOwn').textContent, 'Mit eigenem Server weiterarbeiten');
    page.$('loginOwn').click();
    await page.tick(10);
    assert.equal(s.saved[0].active, 'Testserver');
    assert.equal(page.$('login').hidden, true);
    assert.equal(page.$('app').inert, false);
  });
});

test('sign-in screen without an own server opens the settings with a new active profile', async () => {
  const cfg = config({
    profiles: [{ name: 'varnix-Konto', account: true, base_url: '', api_key: '', model: '', max_tokens: 8192, context_tokens: 32768 }],
    active: 'varnix-Konto',
  });
  await withPage({ state: baseState({ needSetup: true, profiles: ['varnix-Konto'] }), answers: store(cfg).answers }, async page => {
    await page.tick(5);
    assert.equal(page.$('loginOwn').textContent, 'Eigenen Server benutzen');
    page.$('loginOwn').click();
    await page.tick(10);
    const dlg = page.$('settings');
    assert.ok(dlg.open);
    assert.equal(fieldOf(dlg, 'Name').value, 'Profil 2');
    assert.ok(byText(dlg, '.checktext span', 'Für neue Sitzungen verwenden').closest('label').querySelector('input').checked);
  });
});

test('connecting the account: failure view, retry, success by event, closing cancels', async () => {
  const s = store(config(), { ConnectAccount: () => null, CancelConnect: () => null });
  await withPage({ answers: s.answers }, async page => {
    run(page, 'signin.js', 'connectAccount', true);
    const dlg = page.$('connect');
    assert.ok(dlg.open);
    assert.equal(dlg.querySelector('h2').textContent, 'Konto im Browser anlegen');
    assert.deepEqual(page.called('ConnectAccount')[0], ['ConnectAccount', true]);
    page.emit('account', { error: 'Die Zeit zum Verbinden ist abgelaufen. Versuch es noch einmal.' });
    assert.equal(dlg.querySelector('h2').textContent, 'Das hat nicht geklappt');
    assert.match(dlg.textContent, /Die Zeit zum Verbinden ist abgelaufen/);
    click(page, dlg, 'Noch einmal versuchen');
    assert.deepEqual(page.called('ConnectAccount')[1], ['ConnectAccount', true]);
    page.emit('account', { error: '' });
    await page.tick(5);
    assert.equal(dlg.open, false);
    assert.equal(page.called('CancelConnect').length, 1, 'closing in any way cancels');
    run(page, 'signin.js', 'connectAccount', false);
    click(page, dlg, 'Abbrechen');
    assert.equal(page.called('CancelConnect').length, 2);
  });
});

test('account line keeps the last known values when the service is silent; signing out', async () => {
  const infos = [{ in: true, name: 'ute', title: 'Basis', credit: '1,2 Mio. Tokens', low: true }, { in: true, name: '' }];
  let out = false;
  const s = store(config(), {
    Account: () => (out ? { in: false } : infos.shift() || { in: true, name: '' }),
    Logout: () => {
      out = true;
      return '';
    },
  });
  await withPage({ answers: s.answers }, async page => {
    await run(page, 'account.js', 'drawAccount');
    assert.equal(page.$('face').textContent, 'U');
    assert.equal(page.$('meName').textContent, 'ute');
    assert.equal(page.$('meInfo').textContent, 'Basis, 1,2 Mio. Tokens');
    assert.ok(page.$('btnMe').classList.contains('low'));
    await run(page, 'account.js', 'drawAccount');
    assert.equal(page.$('meName').textContent, 'ute', 'a silent service changes nothing');
    assert.equal(page.$('credit').hidden, false);
    page.$('credit').click();
    const dlg = page.$('account');
    assert.ok(dlg.open);
    assert.match(dlg.textContent, /Angemeldet als ute\. Basis: 1,2 Mio\. Tokens/);
    click(page, dlg, 'Abmelden');
    await page.tick(10);
    assert.equal(dlg.open, false);
    assert.equal(page.$('meName').textContent, 'Menü');
    assert.match(page.$('scroll').textContent, /Du bist abgemeldet\./);
  });
});

test('update offer: the side-bar button, progress, no Escape while loading, a failure re-enables', async () => {
  let fail = true;
  const s = store(config(), {
    CheckUpdate: () => ({ version: '2.0.0', mb: 12 }),
    InstallUpdate: () => new Promise((resolve, reject) => setTimeout(() => (fail ? reject('Die Prüfsumme des Downloads stimmt nicht.') : resolve(null)), 20)),
  });
  await withPage({ answers: s.answers }, async page => {
    await page.tick(5);
    const b = page.$('update');
    assert.equal(b.hidden, false);
    assert.equal(b.textContent, 'Version 2.0.0 ist da');
    b.click();
    const dlg = page.$('updating');
    assert.equal(dlg.querySelector('h2').textContent, 'varnix 2.0.0');
    assert.match(dlg.textContent, /varnix lädt 12 MB/);
    click(page, dlg, 'Jetzt aktualisieren');
    page.emit('update', { percent: 40 });
    assert.equal(dlg.querySelector('progress').value, 40);
    const escape = new page.window.Event('cancel', { cancelable: true });
    dlg.dispatchEvent(escape);
    assert.equal(escape.defaultPrevented, true);
    assert.ok(byText(dlg, 'button', 'Später').disabled);
    await page.tick(40);
    assert.equal(dlg.querySelector('.error').textContent, 'Die Prüfsumme des Downloads stimmt nicht.');
    assert.equal(byText(dlg, 'button', 'Später').disabled, false);
    const again = new page.window.Event('cancel', { cancelable: true });
    dlg.dispatchEvent(again);
    assert.equal(again.defaultPrevented, false);
    fail = false;
    click(page, dlg, 'Jetzt aktualisieren');
    await page.tick(40);
    assert.match(dlg.textContent, /varnix startet neu …/);
  });
});

test('help lists keys and commands and looks for a new version', async () => {
  let answer = { version: '', mb: 0 };
  const s = store(config(), { CheckUpdate: force => (force ? answer : { version: '', mb: 0 }) });
  await withPage({ answers: s.answers }, async page => {
    run(page, 'help.js', 'openHelp');
    const dlg = page.$('help');
    assert.match(dlg.textContent, /Strg 1 bis 5Dateien, Änderungen, Hintergrund, Vorschau, Versionen/);
    assert.match(dlg.textContent, /\/gelerntWas sich varnix zu diesem Ordner gemerkt hat/);
    click(page, dlg, 'Nach neuer Version suchen');
    await page.tick(5);
    assert.match(dlg.textContent, /Du hast die neueste Version/);
    answer = { version: '3.1.0', mb: 9 };
    click(page, dlg, 'Nach neuer Version suchen');
    await page.tick(5);
    assert.equal(dlg.open, false);
    assert.ok(page.$('updating').open);
  });
});

test('a version varnix cannot install here: no offer, the help says how to get it, in English too', async () => {
  const manual = 'Dieses varnix ist in /src/varnix/build aus den Quellen gebaut. Hol die neuen Quellen (etwa mit git pull) und bau neu: cmake --build /src/varnix/build';
  for (const [lang, said] of [
    ['de', 'Version 3.1.0 ist da. ' + manual],
    ['en', 'Version 3.1.0 is available. This varnix was built from the sources in /src/varnix/build. Get the new sources (for example with git pull) and build again: cmake --build /src/varnix/build'],
  ]) {
    const s = store(config({ lang }), { CheckUpdate: () => ({ version: '3.1.0', mb: 9, manual }) });
    await withPage({ answers: s.answers, lang }, async page => {
      await page.tick(5);
      assert.equal(page.$('update').hidden, true, 'no offer at start');
      run(page, 'help.js', 'openHelp');
      const dlg = page.$('help');
      click(page, dlg, lang === 'en' ? 'Check for a new version' : 'Nach neuer Version suchen');
      await page.tick(5);
      assert.equal(dlg.open, true);
      assert.equal(page.$('updating').open, false);
      assert.equal(dlg.querySelector('.versionline [role=status]').textContent, said);
      assert.equal(page.$('update').hidden, true);
    });
  }
});

test('undo dialog: with and without changed files', async () => {
  const files = [{ path: 'neu.txt', delete: true, conflict: false }, { path: 'alt.txt', delete: false, conflict: true }];
  let preview = files;
  const s = store(config(), {
    UndoPreview: () => preview,
    Undo: (sid, turn, chat) => baseState({ items: chat ? [] : [{ type: 'user', text: 'Bau etwas', turn: 1 }] }),
  });
  await withPage({ answers: s.answers }, async page => {
    run(page, 'undo.js', 'openUndo', current(page), 1, 'Bau etwas');
    await page.tick(5);
    const dlg = page.$('undo');
    assert.match(dlg.textContent, /neu\.txt wird gelöscht, gab es vorher nicht/);
    assert.match(dlg.textContent, /alt\.txt bekommt den alten Stand.*Wurde danach noch von jemand anderem geändert/);
    assert.deepEqual([...dlg.querySelectorAll('button')].map(b => b.textContent), ['Abbrechen', 'Nur Dateien', 'Dateien und Chat']);
    click(page, dlg, 'Dateien und Chat');
    await page.tick(5);
    assert.equal(dlg.open, false);
    assert.deepEqual(page.called('Undo')[0], ['Undo', 's1', 1, true]);
    assert.equal(page.$('input').value, 'Bau etwas', 'the undone message goes back into the composer');
    preview = [];
    run(page, 'undo.js', 'openUndo', current(page), 1, 'x');
    await page.tick(5);
    assert.deepEqual([...dlg.querySelectorAll('button')].map(b => b.textContent), ['Abbrechen', 'Chat zurücksetzen']);
  });
  // A failing reset keeps the dialog with the message.
  await withPage({ answers: { ...s.answers, UndoPreview: () => [], Undo: () => { throw 'Die KI arbeitet gerade. Erst stoppen oder warten.'; } } }, async page => {
    run(page, 'undo.js', 'openUndo', current(page), 1, 'x');
    await page.tick(5);
    click(page, page.$('undo'), 'Chat zurücksetzen');
    await page.tick(5);
    assert.ok(page.$('undo').open);
    assert.match(page.$('undo').querySelector('.error').textContent, /Die KI arbeitet gerade/);
  });
});

test('renaming a session to blanks changes nothing; a name is trimmed', async () => {
  await withPage({ state: baseState({ title: 'Alt' }), answers: { RenameSession: () => null } }, async page => {
    const dlg = page.$('rename');
    for (const [typed, expected] of [['   ', 0], ['  Neu  ', 1]]) {
      page.$('title').click();
      assert.ok(dlg.open);
      dlg.querySelector('.dlgname').value = typed;
      dlg.close('ok');
      await page.tick(5);
      assert.equal(page.called('RenameSession').length, expected);
    }
    assert.deepEqual(page.called('RenameSession')[0], ['RenameSession', 's1', 'Neu']);
    assert.equal(page.$('title').textContent, 'Neu');
  });
});

test('skills and plugins: listed per kind, deleting asks first, a failure is a bad note', async () => {
  let ext = {
    skills: [{ name: 'deploy', description: 'Veröffentlicht', text: 'Schritt 1', project: true }],
    plugins: [{ name: 'zaehler', description: 'Zählt', language: 'python', code: 'print(1)\n', params: [], project: false }],
    folder: '/home/ute/.config/varnix/extensions',
    notes: ['Plugin-Ordner „größe“ übersprungen: Plugin-Namen dürfen keine Umlaute enthalten.'],
  };
  let refuse = false;
  const s = store(config(), {
    Extensions: () => ext,
    DeleteExtension: () => {
      if (refuse) throw 'Plugin nicht gefunden.';
      ext = { ...ext, plugins: [] };
      return null;
    },
  });
  await withPage({ answers: s.answers }, async page => {
    page.$('btnExtend').click();
    await page.tick(5);
    const dlg = page.$('extend');
    assert.ok(dlg.open);
    const cards = [...dlg.querySelectorAll('.extcard summary')].map(c => c.textContent);
    assert.deepEqual(cards, ['/deployVeröffentlichtProjekt', 'zaehlerZähltüberall']);
    assert.deepEqual([...dlg.querySelectorAll('p.warn')].map(p => p.textContent), ext.notes);
    assert.match(dlg.textContent, /Gespeichert in \/home\/ute\/\.config\/varnix\/extensions oder im Projekt/);
    const plugin = dlg.querySelectorAll('.extcard')[1];
    plugin.open = true;
    plugin.dispatchEvent(new page.window.Event('toggle'));
    assert.match(plugin.textContent, /print/);
    click(page, plugin, 'Löschen');
    const confirm = page.$('confirm');
    assert.equal(confirm.querySelector('.dlgtitle').textContent, 'zaehler löschen?');
    assert.equal(confirm.querySelector('.dlgtext').textContent, 'Die KI kann dieses Werkzeug dann nicht mehr benutzen.');
    confirm.close('cancel');
    await page.tick(5);
    assert.equal(page.called('DeleteExtension').length, 0, 'cancelling deletes nothing');
    click(page, plugin, 'Löschen');
    confirm.close('ok');
    await page.tick(5);
    assert.deepEqual(page.called('DeleteExtension')[0], ['DeleteExtension', 's1', 'plugins', 'zaehler', false]);
    assert.match(dlg.querySelectorAll('.extpart')[1].textContent, /Noch keine\./);
    click(page, dlg, 'Skill bauen lassen');
    assert.equal(dlg.open, false);
    assert.equal(page.$('input').value, 'Bau mir einen Skill, der ');
  });
  await withPage({ state: baseState({ sessionId: '', folder: '' }), answers: s.answers }, async page => {
    page.$('btnExtend').click();
    await page.tick(5);
    assert.equal(page.$('extend').open, false);
    assert.match(page.$('scroll').textContent, /Erst einen Projektordner öffnen\./);
  });
  await withPage({ answers: { ...s.answers, Extensions: () => { throw 'Der Ordner ist nicht lesbar.'; } } }, async page => {
    page.$('btnExtend').click();
    await page.tick(5);
    assert.equal(page.$('extend').open, false);
    assert.equal(page.$('scroll').querySelector('.note.bad').textContent, 'Der Ordner ist nicht lesbar.');
  });
});

test('what was learned: nothing yet, the list with forgetting, failures', async () => {
  let notes = [];
  const s = store(config(), { Learned: () => notes, Forget: () => null });
  await withPage({ answers: s.answers }, async page => {
    await run(page, 'learned.js', 'showLearned', current(page));
    assert.match(page.$('scroll').textContent, /Noch nichts gemerkt\./);
    notes = ['Befehl „npm test“ klappt hier', 'Oft geändert: src/app.js'];
    const shown = run(page, 'learned.js', 'showLearned', current(page));
    await page.tick(5);
    const confirm = page.$('confirm');
    assert.equal(confirm.querySelector('.dlgtitle').textContent, 'Zu diesem Ordner gelernt');
    assert.equal(confirm.querySelector('.dlgtext').textContent, '• Befehl „npm test“ klappt hier\n• Oft geändert: src/app.js');
    assert.equal(confirm.querySelector('.dlgok').textContent, 'Alles vergessen');
    confirm.close('ok');
    await shown;
    assert.equal(page.called('Forget').length, 1);
    assert.match(page.$('scroll').textContent, /Vergessen\./);
  });
});

test('English: the wizard keeps its first step in the chosen language and the settings are translated', async () => {
  await withPage({ lang: 'en', state: baseState({ welcomed: false, lang: 'en' }), answers: store(config({ welcomed: false, lang: 'en' })).answers }, async page => {
    await page.tick(5);
    assert.equal(page.$('wizTitle').textContent, 'Welcome to varnix');
    assert.match(page.$('wizList').textContent, /DeutschOberfläche und Antworten auf Deutsch/);
    assert.equal(page.$('wizNext').textContent, 'Next');
  });
  await withPage({ lang: 'en', state: baseState({ lang: 'en' }), answers: store(config({ lang: 'en' })).answers }, async page => {
    const dlg = await openSettings(page);
    assert.equal(dlg.querySelector('h2').textContent, 'Settings');
    assert.ok(byText(dlg, 'button', 'Test connection'));
    assert.ok(byText(dlg, '.fieldname', 'Server address'));
  });
});
