// Small text helpers for values that come from the backend.

import { LOC, tx } from './lang.js';

export function str(value) {
  return typeof value === 'string' ? value : '';
}

export function folderName(folder) {
  const parts = String(folder || '').split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(folder || '');
}

export function age(ms) {
  const minutes = Math.round((Date.now() - Number(ms)) / 60000);
  if (minutes < 1) return tx('gerade eben');
  if (minutes < 60) return tx('vor {0} Min.', minutes);
  if (minutes < 1440) return tx('vor {0} Std.', Math.round(minutes / 60));
  return new Date(Number(ms)).toLocaleDateString(LOC);
}

export function localWhen(ms) {
  return new Date(Number(ms)).toLocaleString(LOC);
}
