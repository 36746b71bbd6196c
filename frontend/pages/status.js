// The line under the side bar that says whether the model answers.

import { core, tx } from './lang.js';
import { $ } from './dom.js';
import { api } from './core.js';
import { cur } from './view.js';
import { failed } from './errors.js';
import { loadOffers } from './models.js';
import { drawAccount } from './account.js';

export function ping() {
  const profile = cur ? cur.state.profile : '';
  return api().Ping(profile).then(error => {
    const status = $('status');
    status.classList.toggle('bad', !!error);
    status.classList.toggle('ok', !error);
    status.title = error ? core(error) : '';
    status.querySelector('span').textContent = error ? tx('Modell nicht erreichbar') : tx('Modell verbunden');
    if (!error) loadOffers(profile);
    drawAccount();
  }).catch(err => failed(err, null));
}
