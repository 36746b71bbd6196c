import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { PAGES, backendMethods, source } from './support.mjs';

test('every backend method the pages call is one the backend binds', () => {
  const bound = backendMethods();
  assert.ok(bound.has('GetState') && bound.has('Send'), 'the table is read');
  const called = new Map();
  for (const name of fs.readdirSync(PAGES).filter(n => n.endsWith('.js'))) {
    for (const m of source(name).matchAll(/\bapi\(\)\.(\w+)\(/g)) called.set(m[1], name);
  }
  assert.ok(called.size > 40, `the pages' calls are found (${called.size})`);
  const unknown = [...called].filter(([method]) => !bound.has(method)).map(([method, file]) => `${file}: ${method}`);
  assert.deepEqual(unknown, []);
});
