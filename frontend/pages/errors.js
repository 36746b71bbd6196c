// Failed bridge calls: one place that logs them and shows their text where
// the user looks.

import { core } from './lang.js';
import { note } from './log.js';
import { cur } from './view.js';

function errText(err) {
  return core(err && err.message !== undefined ? err.message : String(err));
}

// Logs the failure and shows it: in the chat of a view (the one on screen by
// default), in an element (a dialog's error line), or nowhere for `null` when
// the caller draws the returned text itself.
export function failed(err, where = cur) {
  const text = errText(err);
  console.error('varnix:', text);
  if (where instanceof Element) where.textContent = text;
  else if (where) note(where, text, true);
  return text;
}
