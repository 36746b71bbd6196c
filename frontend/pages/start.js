// What an empty chat shows: ideas to start from, or, without a project, the
// way to one and the latest projects.

import { tx } from './lang.js';
import { $, button, el, icon } from './dom.js';
import { api } from './core.js';
import { age, folderName } from './text.js';
import { failed } from './errors.js';
import { call } from './show.js';
import { pickFolder } from './sessions.js';
import { openProjects } from './projects.js';
import { openNewProject } from './newproject.js';

function idea(text) {
  return button(text, 'idea', () => {
    const input = $('input');
    input.value = text;
    input.focus();
  });
}

export function startScreen(v) {
  const box = el('div', 'start');
  const s = v.state;
  if (s.chat) {
    box.append(el('h1', '', tx('Was beschäftigt dich?')),
      el('p', 'muted', tx('Frag einfach drauflos. Hier geht es ohne Projektordner, und deine Dateien bleiben unberührt.')));
    const ideas = el('div', 'ideas');
    for (const t of ['Erklär mir einfach, wie das Internet funktioniert', 'Hilf mir, eine freundliche E-Mail zu schreiben',
      'Gib mir Ideen für ein kleines Programm']) ideas.appendChild(idea(tx(t)));
    box.appendChild(ideas);
  } else if (!v.sid) {
    box.append(el('h1', '', tx('Welches Projekt?')),
      el('p', 'muted', tx('Leg etwas Neues an oder öffne einen Ordner. Die KI arbeitet nur darin und fragt dich vorher um Erlaubnis. Jede Änderung lässt sich zurücknehmen.')));
    const row = el('div', 'row');
    const fresh = button(tx('Neues Projekt'), 'primary', openNewProject);
    fresh.prepend(icon('plus'));
    const folder = button(tx('Ordner öffnen'), '', pickFolder);
    folder.prepend(icon('folder'));
    row.append(fresh, folder);
    box.appendChild(row);
    startProjects(box);
  } else {
    box.append(el('h1', '', tx('Was schmieden wir heute?')),
      el('p', 'muted', tx('Beschreib, was du haben willst. Ist etwas unklar, fragt die KI kurz nach und arbeitet dann durch, bis es fertig ist.')));
    const ideas = el('div', 'ideas');
    for (const t of ['Bau mir eine Website', 'Such Fehler im Code und schlag Lösungen vor', 'Erklär mir dieses Projekt']) {
      ideas.appendChild(idea(tx(t)));
    }
    box.appendChild(ideas);
  }
  return box;
}

function startProjects(box) {
  api().Projects().then(list => {
    const usable = (Array.isArray(list) ? list : []).filter(p => !p.archived && !p.missing);
    if (!usable.length) return;
    const part = el('div', 'startprojects');
    part.appendChild(el('h2', '', tx('Deine Projekte')));
    for (const p of usable.slice(0, 4)) {
      const b = button('', 'project', () => call(api().OpenProject(p.folder, false), true));
      b.appendChild(el('span', '', p.name || folderName(p.folder)));
      const when = p.waiting ? tx('wartet auf dich') : p.busy ? tx('arbeitet') : age(p.updated);
      b.appendChild(el('small', 'muted', when));
      part.appendChild(b);
    }
    if (usable.length > 4) {
      part.appendChild(button(tx('Alle {0} Projekte', usable.length), 'link', openProjects));
    }
    box.appendChild(part);
  }).catch(err => failed(err, null));
}
