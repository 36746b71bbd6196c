// Model servers found running on this PC.

import { api } from './core.js';
import { str } from './text.js';
import { failed } from './errors.js';

// Model servers running on this PC; none when the search is missing or fails.
export async function localServers() {
  try {
    const answer = await api().LocalServers();
    const list = answer && Array.isArray(answer.servers) ? answer.servers : [];
    return list.filter(s => s && typeof s.address === 'string' && s.address)
      .map(s => ({ address: s.address, kind: str(s.kind), models: Array.isArray(s.models) ? s.models.map(String) : [], context: Number(s.context) || 0 }));
  } catch (err) {
    failed(err, null);
    return [];
  }
}

export function serverLabel(s) {
  let where = s.address;
  try {
    where = new URL(s.address).host;
  } catch {
    where = s.address;
  }
  return (s.kind ? s.kind + ' ' : '') + where;
}

