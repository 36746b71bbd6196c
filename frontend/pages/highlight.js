// Syntax colouring for code blocks, file views and diffs.
// Everything that leaves here is escaped text plus <span class="X"> wrappers,
// where X is one of: c comment, s string, k keyword, n number, f call,
// p property/key/variable, x removed line.

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, ch => HTML_ESCAPES[ch]);
}
const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

const HL_LIMIT = 200000;

const HL_FAMILY_OF = (() => {
  const names = {
    script: 'js javascript mjs cjs jsx ts typescript tsx',
    clike: 'c h cpp cc hpp c++ cs csharp go golang java kt kotlin rs rust swift dart php scala glsl proto',
    python: 'py python pyw',
    powershell: 'ps1 psm1 powershell pwsh',
    shell: 'sh bash zsh shell dockerfile makefile console',
    config: 'yaml yml toml ini cfg conf env properties',
    json: 'json jsonc json5',
    style: 'css scss less',
    sql: 'sql',
    lua: 'lua',
    markup: 'html htm xml svg vue svelte xaml csproj',
    patch: 'diff patch',
  };
  const map = new Map();
  for (const [family, list] of Object.entries(names)) {
    for (const name of list.split(' ')) map.set(name, family);
  }
  return map;
})();

const HL_RULES = (() => {
  const words = list => '\\b(?:' + list.trim().split(/\s+/).join('|') + ')\\b';
  const END = '(?![\\s\\S])'; // end of the whole text, also under the m flag
  const num = '\\b(?:0[xX][0-9a-fA-F_]+|0[bB][01_]+|\\d[\\d_]*(?:\\.[\\d_]+)?(?:[eE][+-]?\\d+)?)\\b';
  const call = '(?<![\\w$])[A-Za-z_$][\\w$]*(?=\\()';
  const str = '"(?:[^"\\\\\\n]|\\\\.)*"?|\'(?:[^\'\\\\\\n]|\\\\.)*\'?';
  const blockComment = '\\/\\*[\\s\\S]*?(?:\\*\\/|' + END + ')';
  const slashComment = '\\/\\/.*|' + blockComment;
  const hashComment = '#.*';

  return {
    script: [
      [slashComment, 'c'],
      ['`(?:[^`\\\\]|\\\\[\\s\\S])*`?', 's'],
      [str, 's'],
      [words(`abstract any as async await boolean break case catch class const continue debugger
        default delete do else enum export extends false finally for from function get if implements
        import in instanceof interface let new null number of private protected public readonly return
        set static string super switch this throw true try type typeof undefined var void while with yield`), 'k'],
      [num, 'n'],
      [call, 'f'],
    ],
    clike: [
      [slashComment, 'c'],
      ['`[^`]*`?', 's'],
      [str, 's'],
      ['#[ \\t]*(?:include|define|ifdef|ifndef|endif|if|else|pragma)\\b', 'k'],
      [words(`abstract as async await auto base bool boolean break byte case catch chan char class const
        constexpr continue crate decimal default defer delegate delete do double dyn else enum event
        explicit export extends extern false final finally fixed float fn for foreach friend fun func get
        go goto if impl implements import in inline instanceof int interface internal is let lock long
        loop map match mod move mut namespace new nil null nullptr object operator out override package
        params private protected pub public range readonly record ref return sealed select self set short
        signed sizeof static string struct super switch template this throw throws trait true try type
        typedef typename uint union unsafe unsigned use using val var virtual void volatile when where
        while yield`), 'k'],
      [num, 'n'],
      [call, 'f'],
    ],
    python: [
      ['(?:\\b[rRbBfFuU]{1,2})?(?:"""[\\s\\S]*?(?:"""|' + END + ')|\'\'\'[\\s\\S]*?(?:\'\'\'|' + END + '))', 's'],
      [hashComment, 'c'],
      [str, 's'],
      ['@[A-Za-z_]\\w*(?:\\.[A-Za-z_]\\w*)*', 'p'],
      [words(`False None True and as assert async await break class continue def del elif else except
        finally for from global if import in is lambda match nonlocal not or pass raise return self try
        while with yield`), 'k'],
      [num, 'n'],
      [call, 'f'],
    ],
    powershell: [
      ['<#[\\s\\S]*?(?:#>|' + END + ')', 'c'],
      [hashComment, 'c'],
      ['"(?:[^"`\\n]|`.)*"?|\'[^\'\\n]*\'?', 's'],
      ['\\$(?:\\{[^{}\\n]*\\}|[\\w:]+)', 'p'],
      ['(?<![\\w-])(?:begin|break|catch|class|continue|do|elseif|else|end|exit|filter|finally|foreach|for|' +
        'function|if|in|param|process|return|switch|throw|try|until|while)\\b', 'k'],
      ['(?<=\\s)-(?:eq|ne|gt|lt|ge|le|like|match|and|or|not|contains|in|replace)\\b', 'k'],
      ['\\b[A-Z][a-z]+-[A-Z][A-Za-z]*\\b', 'f'],
      [num, 'n'],
    ],
    shell: [
      ['(?:^|(?<=\\s))#.*', 'c'],
      [str, 's'],
      ['\\$(?:\\{[^{}\\n]*\\}|[A-Za-z_]\\w*)', 'p'],
      [words('case do done elif else esac exit export fi for function if in local return select then until while'), 'k'],
      [num, 'n'],
    ],
    config: [
      ['(?:^|(?<=\\s))[#;].*', 'c'],
      [str, 's'],
      // The look-ahead keeps the (backwards) look-behind from running inside long runs of blanks.
      ['(?=[\\w.$/])(?<=^[ \\t-]*)[\\w.$/][\\w.$/-]*(?=[ \\t]*[:=])|^[ \\t]*\\[[^\\]\\n]+\\][ \\t]*$', 'p'],
      [words('true false null yes no on off'), 'k'],
      [num, 'n'],
    ],
    json: [
      ['"(?:[^"\\\\\\n]|\\\\.)*"(?=\\s*:)', 'p'],
      [slashComment, 'c'],
      [str, 's'],
      [words('true false null'), 'k'],
      [num, 'n'],
    ],
    style: [
      [blockComment, 'c'],
      [str, 's'],
      ['@[\\w-]+|!important\\b', 'k'],
      ['--[\\w-]+|(?<![\\w-])[A-Za-z-][\\w-]*(?=\\s*:[^;{}]{0,300}[;}])', 'p'],
      ['#[0-9a-fA-F]{3,8}\\b|(?<!\\w)(?:\\d+(?:\\.\\d+)?|\\.\\d+)(?:%|[a-zA-Z]+\\b)?', 'n'],
      ['[.#][\\w-]+(?=[^{};\\n]{0,300}\\{)', 'f'],
    ],
    sql: [
      ['--.*|' + blockComment, 'c'],
      [str, 's'],
      [words(`add all alter and as asc begin between by case check column commit constraint create database
        default delete desc distinct drop else end exists foreign from full group having if in index inner
        insert into is join key left like limit not null on or order outer primary references right rollback
        select set table then union unique update values view when where with`), 'k'],
      [num, 'n'],
    ],
    lua: [
      ['--\\[\\[[\\s\\S]*?(?:\\]\\]|' + END + ')|--.*', 'c'],
      [str, 's'],
      [words(`and break do else elseif end false for function goto if in local nil not or repeat return
        then true until while`), 'k'],
      [num, 'n'],
      [call, 'f'],
    ],
    markup: [
      ['<!--[\\s\\S]*?(?:-->|' + END + ')', 'c'],
      ['<[!?]?\\/?[A-Za-z][\\w:.-]*|\\/>|\\?>|>', 'k'],
      ['(?<![\\w:@.-])[\\w:@.-]+(?==["\'{])', 'p'],
      ['(?<==)(?:"[^"]*"|\'[^\']*\')', 's'],
      ['&#?\\w+;', 'n'],
    ],
    patch: [
      ['^\\+.*', 's'],
      ['^-.*', 'x'],
      ['^@@.*', 'k'],
    ],
  };
})();

const HL_COMPILED = new Map();

function hlCompiled(family) {
  let entry = HL_COMPILED.get(family);
  if (!entry) {
    const rules = HL_RULES[family];
    const flags = family === 'sql' || family === 'powershell' ? 'gmi' : 'gm';
    entry = {
      re: new RegExp(rules.map(([source]) => '(' + source + ')').join('|'), flags),
      classes: rules.map(([, cls]) => cls),
    };
    HL_COMPILED.set(family, entry);
  }
  return entry;
}

function hlFamily(code, family) {
  const { re, classes } = hlCompiled(family);
  let out = '';
  let last = 0;
  re.lastIndex = 0;
  let m;
  while ((m = re.exec(code)) !== null) {
    if (m[0] === '') {
      re.lastIndex++;
      continue;
    }
    let group = 1;
    while (m[group] === undefined) group++;
    out += escapeHtml(code.slice(last, m.index));
    out += '<span class="' + classes[group - 1] + '">' + escapeHtml(m[0]) + '</span>';
    last = m.index + m[0].length;
  }
  return out + escapeHtml(code.slice(last));
}

// Markup carries other languages inside: script and style elements get their own families.
function hlMarkup(code) {
  const embedded = /(<(script|style)\b[^<>]*>)([\s\S]*?)(<\/\2\s*>|(?![\s\S]))/gi;
  let out = '';
  let last = 0;
  let m;
  while ((m = embedded.exec(code)) !== null) {
    out += hlFamily(code.slice(last, m.index), 'markup');
    out += hlFamily(m[1], 'markup');
    out += hlFamily(m[3], m[2].toLowerCase() === 'script' ? 'script' : 'style');
    out += hlFamily(m[4], 'markup');
    last = m.index + m[0].length;
  }
  return out + hlFamily(code.slice(last), 'markup');
}

export function highlight(code, lang) {
  const text = code == null ? '' : String(code);
  const family = HL_FAMILY_OF.get(String(lang == null ? '' : lang).trim().toLowerCase());
  if (!family || text.length > HL_LIMIT) return escapeHtml(text);
  return family === 'markup' ? hlMarkup(text) : hlFamily(text, family);
}

export function langOf(path) {
  const segment = String(path == null ? '' : path).split(/[\\/]/).pop().toLowerCase();
  const dot = segment.lastIndexOf('.');
  return dot < 0 ? segment : segment.slice(dot + 1);
}
