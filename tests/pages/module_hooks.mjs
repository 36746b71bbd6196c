// The window's pages are ES modules in .js files without a package of their
// own: node is told so here. A page loaded with "?page=N" gets modules of its
// own, with their own state: the query is passed on to what they import.

import { readFile } from 'node:fs/promises';

const PAGES = new URL('../../frontend/pages/', import.meta.url).href;
// Each file is read once; every page loads the same sources.
const sources = new Map();

export async function resolve(specifier, context, next) {
  const parent = context.parentURL;
  if (parent && parent.startsWith(PAGES) && specifier.startsWith('./')) {
    const url = new URL(specifier, parent);
    url.search = new URL(parent).search;
    return { url: url.href, shortCircuit: true };
  }
  return next(specifier, context);
}

export async function load(url, context, next) {
  if (!url.startsWith(PAGES)) return next(url, context);
  const file = url.split('?')[0];
  if (!sources.has(file)) sources.set(file, readFile(new URL(file), 'utf8'));
  return { format: 'module', source: await sources.get(file), shortCircuit: true };
}
