// A desktop notification while the window is in the background.

import { api } from './core.js';
import { failed } from './errors.js';

export function notify(v, text) {
  if (document.hasFocus()) return;
  // A notification that does not come is no reason to bother the user in the chat.
  api().Notify((v && v.state.title) || 'varnix', text).catch(err => failed(err, null));
}
