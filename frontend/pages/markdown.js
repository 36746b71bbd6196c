// Markdown for the model's answers. The source is never trusted: every piece is
// escaped first, and only the markup built here (with escaped contents) is added.

import { escapeHtml, highlight } from './highlight.js';
import { tx } from './lang.js';

export const MD_FENCE = /^ *```([\w+#.-]*)\s*$/;
export const MD_FENCE_END = /^ *``` *$/;
const MD_RULE = /^ *([-*_])(?: *\1){2,} *$/;
const MD_QUOTE = /^ *>/;
const MD_HEADING = /^(#{1,6})\s(.*)$/;
const MD_TABLE_SEP = /^[ :|-]+$/;
export const MD_ITEM = /^ *(?:[-*+]|(\d{1,9})[.)])\s+(.*)$/;
// Brackets are excluded inside link text and targets so that long lines full of
// brackets stay linear instead of rescanning to the line end from every "[".
const MD_IMAGE = /!\[([^[\]]*)\]\(([^()]+)\)/g;
const MD_LINK = /!?\[([^[\]]+)\]\((https?:\/\/[^\s)[\]]+)\)/gi;
const MD_STASH = /\u0000(\d+)\u0000/g;

function mdEmphasis(html) {
  return html
    .replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>')
    // "<" can only come from markup built here, so emphasis never crosses a tag.
    .replace(/(^|[\s(])\*(?![\s*])([^*<]+?)\*(?=[\s).,:;!?]|$)/g, '$1<em>$2</em>');
}

function mdFormat(text) {
  const stash = [];
  const keep = html => '\u0000' + (stash.push(html) - 1) + '\u0000';
  let html = escapeHtml(text);
  html = html.replace(MD_IMAGE, (whole, alt, target) => {
    const src = target.trim();
    if (src === '' || /^https?:/i.test(src)) return whole;
    return keep('<img class="pic" data-src="' + src + '" alt="' + alt + '">');
  });
  html = html.replace(MD_LINK, (whole, label, url) =>
    keep('<a href="' + url + '" target="_blank" rel="noopener noreferrer">' + mdEmphasis(label) + '</a>'));
  return mdEmphasis(html).replace(MD_STASH, (whole, index) => stash[index]);
}

function mdInline(line) {
  const span = /`([^`]+)`/g;
  let out = '';
  let last = 0;
  let m;
  while ((m = span.exec(line)) !== null) {
    out += mdFormat(line.slice(last, m.index)) + '<code>' + escapeHtml(m[1]) + '</code>';
    last = m.index + m[0].length;
  }
  return out + mdFormat(line.slice(last));
}

function mdCodeBlock(code, lang) {
  return '<div class="codeblock"><div class="codehead"><span>' + escapeHtml(lang || 'Code') +
    '</span><button type="button" class="copy" data-copy>' + escapeHtml(tx('Kopieren')) +
    '</button></div><pre><code>' + highlight(code, lang) + '</code></pre></div>';
}

function mdCells(line) {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  return row.split('|').map(cell => mdInline(cell.trim()));
}

function mdTable(head, rows) {
  const cells = (list, tag) => list.map(c => '<' + tag + '>' + c + '</' + tag + '>').join('');
  return '<table><thead><tr>' + cells(head, 'th') + '</tr></thead><tbody>' +
    rows.map(r => '<tr>' + cells(r, 'td') + '</tr>').join('') + '</tbody></table>';
}

function mdList(list) {
  const items = list.items.map(lines => '<li>' + lines.map(mdInline).join('<br>') + '</li>').join('');
  if (!list.ordered) return '<ul>' + items + '</ul>';
  return (list.start > 1 ? '<ol start="' + list.start + '">' : '<ol>') + items + '</ol>';
}

function isTableStart(line, next) {
  return line.includes('|') && next !== undefined && next.includes('|') &&
    next.includes('-') && MD_TABLE_SEP.test(next);
}

export function markdown(source) {
  const lines = String(source == null ? '' : source)
    .replace(/\r/g, '').replace(/\u0000/g, '\uFFFD').split('\n');
  const out = [];
  let para = [];
  let list = null;
  const flushPara = () => {
    if (para.length) out.push('<p>' + para.map(mdInline).join('<br>') + '</p>');
    para = [];
  };
  const flushList = () => {
    if (list) out.push(mdList(list));
    list = null;
  };
  const flush = () => { flushPara(); flushList(); };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    let m;
    if ((m = MD_FENCE.exec(line))) {
      flush();
      const code = [];
      for (i++; i < lines.length && !MD_FENCE_END.test(lines[i]); i++) code.push(lines[i]);
      out.push(mdCodeBlock(code.join('\n'), m[1]));
    } else if (MD_RULE.test(line)) {
      flush();
      out.push('<hr>');
    } else if (MD_QUOTE.test(line)) {
      flush();
      const parts = [];
      for (; i < lines.length && MD_QUOTE.test(lines[i]); i++) parts.push(mdInline(lines[i].replace(/^ *> ?/, '')));
      i--;
      out.push('<blockquote>' + parts.join('<br>') + '</blockquote>');
    } else if ((m = MD_HEADING.exec(line))) {
      flush();
      const level = Math.min(m[1].length, 3);
      out.push('<h' + level + '>' + mdInline(m[2].trim()) + '</h' + level + '>');
    } else if (isTableStart(line, lines[i + 1])) {
      flush();
      const head = mdCells(line);
      const rows = [];
      for (i += 2; i < lines.length && lines[i].includes('|'); i++) rows.push(mdCells(lines[i]));
      i--;
      out.push(mdTable(head, rows));
    } else if ((m = MD_ITEM.exec(line))) {
      const ordered = m[1] !== undefined;
      flushPara();
      if (list && list.ordered !== ordered) flushList();
      if (!list) list = { ordered, start: ordered ? parseInt(m[1], 10) : 1, items: [] };
      list.items.push([m[2]]);
    } else if (line.trim() === '') {
      // Blank lines between items keep the list together.
      if (!(list && i + 1 < lines.length && MD_ITEM.test(lines[i + 1]))) flush();
    } else if (list && /^\s/.test(line)) {
      list.items[list.items.length - 1].push(line.trim());
    } else {
      flushList();
      para.push(line);
    }
  }
  flush();
  return out.join('');
}
