// The first start: language, look, how much the AI may do alone, and where
// the model comes from. Each choice of the first three steps is saved at once.

import { LANG, MODE_NAMES, MODES, THEME_NAMES, setLang, tx } from './lang.js';
import { $, el } from './dom.js';
import { api } from './core.js';
import { failed } from './errors.js';
import { hordeWarning } from './horde.js';
import { localServers, serverLabel } from './local_servers.js';
import { settingsChanged } from './settings.js';
import { connectAccount, useOwnServer } from './signin.js';

const WELCOME_STEPS = [
  {
    key: 'lang',
    // Fixed per language: the user may not read the other one yet.
    title: { de: 'Willkommen bei varnix', en: 'Welcome to varnix' },
    text: { de: 'Welche Sprache hättest du gern?', en: 'Which language would you like?' },
    choices: [
      { value: 'de', name: 'Deutsch', small: 'Oberfläche und Antworten auf Deutsch', fixed: true },
      { value: 'en', name: 'English', small: 'Interface and answers in English', fixed: true },
    ],
  },
  {
    key: 'theme',
    title: 'Wie soll varnix aussehen?',
    text: 'Such dir etwas aus, du siehst es sofort.',
    choices: [
      { value: 'system', name: THEME_NAMES.system, small: 'Wechselt mit dem hellen oder dunklen Stil des Systems mit' },
      { value: 'dunkel', name: THEME_NAMES.dunkel, small: 'Angenehm am Abend' },
      { value: 'hell', name: THEME_NAMES.hell, small: 'Gut bei Tageslicht' },
    ],
  },
  {
    key: 'mode',
    title: 'Wie viel darf die KI allein?',
    text: 'Befehle führt sie nie ohne deine Erlaubnis aus. Alles lässt sich später umstellen.',
    choices: [
      { value: 'fragen', name: MODE_NAMES.fragen, small: 'Gut zum Kennenlernen' },
      { value: 'auto', name: MODE_NAMES.auto, small: 'Schneller, jede Änderung lässt sich zurücknehmen' },
      { value: 'plan', name: MODE_NAMES.plan, small: 'Du siehst erst, was sie vorhat' },
    ],
  },
  {
    key: '',
    title: 'Womit soll die KI arbeiten?',
    text: 'Du kannst später jederzeit etwas dazunehmen.',
    choices: [
      { value: 'konto', name: 'Mit varnix-Konto', small: 'Am einfachsten: anmelden und loslegen' },
      { value: 'horde', name: 'AI Horde', small: 'Freies Netz von Freiwilligen, gehört nicht zu varnix' },
      { value: 'eigen', name: 'Eigener Server', small: 'Für Ollama, LM Studio oder einen Anbieter mit API-Schlüssel' },
    ],
  },
];

// The step shown, the model source chosen, the values saved so far, the
// servers found on this PC and the direction of the last step (for the slide).
const wizard = { step: 0, source: 'konto', values: {}, servers: [], dir: 0 };

function welcomeText(value) {
  return typeof value === 'string' ? tx(value) : value[LANG] || value.de;
}

export async function openWelcome() {
  wizard.step = 0;
  wizard.source = 'konto';
  wizard.dir = 0;
  wizard.values = { lang: LANG, theme: 'system', mode: 'fragen' };
  wizard.servers = [];
  $('welcome').hidden = false;
  $('login').hidden = true;
  $('app').inert = true;
  drawWelcome();
  try {
    const cfg = await api().GetSettings();
    if (cfg.theme) wizard.values.theme = cfg.theme;
    if (MODES.includes(cfg.mode)) wizard.values.mode = cfg.mode;
  } catch (err) {
    // The defaults stand; saving a choice will say what is wrong.
    failed(err, null);
  }
  wizard.servers = await localServers();
  if (wizard.step === WELCOME_STEPS.length - 1) drawWelcome();
}

function welcomeChoices() {
  const step = WELCOME_STEPS[wizard.step];
  if (step.key) return step.choices;
  const found = wizard.servers.map((s, i) => ({
    value: 'server' + i, name: serverLabel(s), small: s.models[0] || '', fixed: true,
  }));
  return found.concat(step.choices);
}

function chosenValue() {
  const step = WELCOME_STEPS[wizard.step];
  return step.key ? wizard.values[step.key] : wizard.source;
}

function drawWelcome() {
  const step = WELCOME_STEPS[wizard.step];
  const dots = $('wizDots');
  dots.replaceChildren();
  dots.setAttribute('aria-label', tx('Schritt {0} von {1}', wizard.step + 1, WELCOME_STEPS.length));
  dots.setAttribute('role', 'img');
  WELCOME_STEPS.forEach((s, i) => dots.appendChild(el('i', i === wizard.step ? 'on' : '')));
  $('wizTitle').textContent = welcomeText(step.title);
  $('wizText').textContent = welcomeText(step.text);
  $('wizError').textContent = '';
  const list = $('wizList');
  list.replaceChildren();
  list.setAttribute('role', 'radiogroup');
  list.setAttribute('aria-labelledby', 'wizTitle');
  let focus = null;
  for (const c of welcomeChoices()) {
    const label = el('label', 'choice');
    const radio = el('input');
    radio.type = 'radio';
    radio.name = 'wizChoice';
    radio.value = c.value;
    radio.checked = c.value === chosenValue();
    radio.addEventListener('change', () => { if (radio.checked) chooseWelcome(c.value); });
    const words = el('span', 'qtext');
    words.appendChild(el('span', 'choicename', c.fixed ? c.name : tx(c.name)));
    if (c.small) words.appendChild(el('small', 'muted', c.fixed ? c.small : tx(c.small)));
    label.append(radio, words);
    list.appendChild(label);
    if (radio.checked) focus = radio;
  }
  $('wizHorde').replaceChildren();
  if (!step.key && wizard.source === 'horde') $('wizHorde').appendChild(hordeWarning());
  $('wizBack').hidden = wizard.step === 0;
  $('wizBack').textContent = tx('Zurück');
  const next = $('wizNext');
  next.textContent = wizard.step === WELCOME_STEPS.length - 1 ? tx('Los geht’s') : tx('Weiter');
  next.disabled = false;
  const box = $('welcome').querySelector('.screenbox');
  box.classList.remove('slidenext', 'slideback');
  if (wizard.dir) {
    void box.offsetWidth;
    box.classList.add(wizard.dir > 0 ? 'slidenext' : 'slideback');
  }
  (focus || next).focus();
}

// Saves one setting of the first three steps at once.
async function saveWelcomeKey(key, value) {
  const cfg = await api().GetSettings();
  cfg[key] = value;
  await api().SaveSettings(cfg);
}

async function chooseWelcome(value) {
  const step = WELCOME_STEPS[wizard.step];
  if (!step.key) {
    wizard.source = value;
    wizard.dir = 0;
    drawWelcome();
    return;
  }
  wizard.values[step.key] = value;
  if (step.key === 'theme') document.documentElement.dataset.theme = value;
  try {
    await saveWelcomeKey(step.key, value);
  } catch (err) {
    failed(err, $('wizError'));
    return;
  }
  if (step.key === 'lang' && setLang(value)) location.reload();
}

async function welcomeNext(e) {
  e.preventDefault();
  const next = $('wizNext');
  if (next.disabled) return;
  if (wizard.step === 0) {
    try {
      await saveWelcomeKey('lang', wizard.values.lang);
    } catch (err) {
      failed(err, $('wizError'));
      return;
    }
  }
  if (wizard.step < WELCOME_STEPS.length - 1) {
    wizard.step++;
    wizard.dir = 1;
    drawWelcome();
    return;
  }
  next.disabled = true;
  try {
    await finishWelcome();
  } catch (err) {
    failed(err, $('wizError'));
    next.disabled = false;
  }
}

async function finishWelcome() {
  const source = wizard.source;
  let added = null;
  if (source === 'horde') {
    added = await api().HordeProfile();
    let models = [];
    try {
      models = await api().HordeModels(added);
    } catch (err) {
      // The profile keeps its own model; the settings offer the list later.
      failed(err, null);
    }
    if (Array.isArray(models) && models.length && !models.some(m => m.id === added.model)) added.model = models[0].id;
  } else if (source.startsWith('server')) {
    // The backend asks the server once more and names the profile.
    const s = wizard.servers[Number(source.slice(6))];
    await api().UseLocalServer(s.address, s.models[0] || '');
  }
  const cfg = await api().GetSettings();
  cfg.welcomed = true;
  if (added) {
    cfg.profiles = (cfg.profiles || []).filter(p => p.name !== added.name).concat([added]);
    cfg.active = added.name;
  }
  await api().SaveSettings(cfg);
  $('welcome').hidden = true;
  $('app').inert = false;
  await settingsChanged();
  if (source === 'konto') connectAccount(false);
  else if (source === 'eigen') useOwnServer();
}

function welcomeBack() {
  if (wizard.step === 0) return;
  wizard.step--;
  wizard.dir = -1;
  drawWelcome();
}

$('welcome').addEventListener('submit', welcomeNext);
$('wizBack').addEventListener('click', welcomeBack);
