// How the converter's maps hold what they read: ascending keys, a repeated key keeping the last value.

/** Entries in ascending key order, a repeated key keeping the last. Stored data is nearly always ascending already. */
export function sortedByKey<T>(entries: T[], key: (entry: T) => number): T[] {
  let ascending = true;
  for (let i = 1; i < entries.length && ascending; i++) ascending = key(entries[i - 1]!) < key(entries[i]!);
  if (ascending) return entries;
  const sorted = entries.map((entry, order) => ({ entry, order }));
  sorted.sort((a, b) => key(a.entry) - key(b.entry) || a.order - b.order);
  const out: T[] = [];
  for (let i = 0; i < sorted.length; i++) {
    const next = sorted[i + 1];
    if (next === undefined || key(next.entry) !== key(sorted[i]!.entry)) out.push(sorted[i]!.entry);
  }
  return out;
}
