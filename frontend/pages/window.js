// The frameless window's own buttons (the bridge moves and resizes it).

import { tx } from './lang.js';
import { $ } from './dom.js';
import { shell } from './core.js';
import { failed } from './errors.js';

function drawMax() {
  shell().WindowIsMaximised().then(max => {
    document.body.classList.toggle('max', !!max);
    $('winMax').title = max ? tx('Verkleinern') : tx('Maximieren');
  }).catch(err => failed(err, null));
}

$('winMin').addEventListener('click', () => shell().WindowMinimise());
$('winMax').addEventListener('click', () => shell().WindowToggleMaximise());
$('winClose').addEventListener('click', () => shell().Quit());
window.addEventListener('resize', drawMax);
drawMax();
