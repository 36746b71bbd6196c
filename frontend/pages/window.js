// The frameless window's own buttons and its title bar.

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

function inDrag(target) {
  return target.closest('.drag') && !target.closest('button, input, textarea, select, a, summary, label, [data-pane] *');
}

$('winMin').addEventListener('click', () => shell().WindowMinimise());
$('winMax').addEventListener('click', () => shell().WindowToggleMaximise());
$('winClose').addEventListener('click', () => shell().Quit());
window.addEventListener('resize', drawMax);
document.addEventListener('dblclick', e => {
  if (inDrag(e.target)) shell().WindowToggleMaximise();
});
drawMax();
