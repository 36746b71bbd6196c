// Where a tab of the browser shell reloads to: its address holds no token.
// The tab kept the token in its session storage (bridge.js); it is traded for
// a one-time start address, which opens the pages with it.
(function () {
  'use strict';

  const lost = 'Dieser Tab kennt den Zugang zu varnix nicht. Bitte die Adresse öffnen, die varnix beim Start ausgegeben hat.';
  const say = text => {
    document.getElementById('launch').textContent = text;
  };

  let token = '';
  try {
    token = sessionStorage.getItem('varnixToken') || '';
  } catch {
    token = '';
  }
  if (!token) {
    say(lost);
    return;
  }
  fetch('shell/launch', { method: 'POST', headers: { 'X-Varnix-Token': token }, cache: 'no-store' })
    .then(res => res.json())
    .then(reply => {
      if (reply && typeof reply.result === 'string') location.replace(reply.result);
      else say(lost);
    })
    .catch(() => say('Keine Verbindung zu varnix.'));
})();
