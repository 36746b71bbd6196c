// The page's own static texts in the chosen language, before any feature
// draws; the bridge's dialogs speak it too.

import { LANG, translateStatic, tx } from './lang.js';
import { shell } from './core.js';

document.documentElement.lang = LANG;
translateStatic(document.body);
shell().UseTexts(tx);
