// Range reads over HTTP: an archive replaced mid-session is noticed, and a server that hides
// headers from the page is still read, with one warning per check that could not be made.

import { describe, expect, it } from 'vitest';
import { ZepArchive, type FetchLike } from '../../src/zep';
import { expectBytes } from '../helpers/bytes';
import { writeArchive } from '../helpers/zepWriter';

interface Served {
  bytes: Uint8Array;
  headers: Record<string, string>;
  /** Answers every range with the whole file. */
  whole?: boolean;
  /** Leaves Content-Range out, as a cross-origin answer without exposed headers shows it to the page. */
  hideRange?: boolean;
}

/** A fetch that answers single ranges from `served`, whatever it holds at the time. */
function rangeFetch(served: Served): FetchLike & { ranges: string[]; modes: string[] } {
  const ranges: string[] = [];
  const modes: string[] = [];
  const fetch = async (_: string, init: RequestInit): Promise<Response> => {
    const range = new Headers(init.headers).get('Range')!;
    ranges.push(range);
    modes.push(init.cache ?? 'default');
    expect(new Headers(init.headers).has('If-Range')).toBe(false);
    if (served.whole) return new Response(served.bytes.slice(), { status: 200, headers: served.headers });
    const [start, end] = range.slice(6).split('-').map(Number) as [number, number];
    const headers = { ...served.headers, ...(served.hideRange ? {} : { 'Content-Range': `bytes ${start}-${end}/${served.bytes.length}` }) };
    return new Response(served.bytes.slice(start, end + 1), { status: 206, headers });
  };
  return Object.assign(fetch, { ranges, modes });
}

const payload = (n: number) => new Uint8Array(100).fill(n);
const entries = (version: number) =>
  [1, 2, 3].map((id) => ({ namespace: 'eor/portal', fileId: id, payload: payload(version * 10 + id), compression: 'never' as const }));
const v1 = writeArchive(entries(1));
const v2 = writeArchive([...entries(2), { namespace: 'eor/portal', fileId: 4, payload: payload(0), compression: 'never' as const }]);

describe('an archive replaced on the server after open', () => {
  const cases: [string, Served, (s: Served) => void][] = [
    ['new ETag', { bytes: v1, headers: { ETag: '"one"' } }, (s) => Object.assign(s, { bytes: v2, headers: { ETag: '"two"' } })],
    ['new Last-Modified, ETag hidden', { bytes: v1, headers: { 'Last-Modified': 'Sun, 13 Dec 2026 05:00:00 GMT' } },
      (s) => Object.assign(s, { bytes: v2, headers: { 'Last-Modified': 'Sun, 13 Dec 2026 05:00:01 GMT' } })],
    ['same ETag, but another length', { bytes: v1, headers: { ETag: '"one"' } }, (s) => Object.assign(s, { bytes: v2 })],
    ['a whole-file answer, as the browser cache gives once If-Range fails', { bytes: v1, headers: { ETag: '"one"' } },
      (s) => Object.assign(s, { whole: true })],
  ];
  it.each(cases)('%s: ArchiveChanged, for this read and every later one', async (_, initial, replace) => {
    const served = { ...initial, headers: { ...initial.headers } };
    const archive = await ZepArchive.open('http://archive.test/a.zep', { fetch: rangeFetch(served), index: 'paged' });
    expectBytes(await archive.readFile('eor/portal', 2), payload(12));
    replace(served);
    for (const id of [1, 3]) {
      await expect(archive.readFile('eor/portal', id)).rejects.toMatchObject({ code: 'ArchiveChanged', message: expect.stringMatching(/replaced since it was opened/) });
    }
  });
});

it('reads through a server that hides Content-Range and validators, and says once what it could not check', async () => {
  const served: Served = { bytes: v1, headers: {}, hideRange: true };
  const archive = await ZepArchive.open('http://archive.test/a.zep', { fetch: rangeFetch(served) });
  const payloads = await archive.readMany([1, 2, 3].map((fileId) => ({ namespace: 'eor/portal', fileId })));
  payloads.forEach((p, i) => expectBytes(p, payload(11 + i)));
  expectBytes(await archive.readFile('eor/portal', 3), payload(13));
  expect(archive.warnings).toEqual([
    expect.stringMatching(/^Content-Range is not visible .*range start and the archive length are not checked/),
    expect.stringMatching(/^neither ETag nor Last-Modified is visible/),
  ]);
});

it('merges reads issued in the same task into one request when they lie close together', async () => {
  const served: Served = { bytes: v1, headers: { ETag: '"one"' } };
  const fetch = rangeFetch(served);
  const archive = await ZepArchive.open('http://archive.test/a.zep', { fetch });
  await archive.lookup('eor/portal', 1); // the index page
  const opened = fetch.ranges.length;
  const [a, c] = await Promise.all([archive.readFile('eor/portal', 1), archive.readFile('eor/portal', 3)]);
  expectBytes(a, payload(11));
  expectBytes(c, payload(13));
  // Entries 1 and 3 with 100 bytes of entry 2 between them: one span, split afterwards.
  expect(fetch.ranges.slice(opened)).toEqual([`bytes=24-323`]);
  // With no gap allowed, the same two reads are two requests.
  const strict = await ZepArchive.open('http://archive.test/a.zep', { fetch, mergeGap: 0 });
  await strict.lookup('eor/portal', 1);
  const before = fetch.ranges.length;
  await Promise.all([strict.readFile('eor/portal', 1), strict.readFile('eor/portal', 3)]);
  expect(fetch.ranges.slice(before)).toEqual(['bytes=24-123', 'bytes=224-323']);
});

it('fails only the reads of a batch whose lookup or request fails', async () => {
  const served: Served = { bytes: v1, headers: { ETag: '"one"' } };
  const fetch = rangeFetch(served);
  let refuse = '';
  const refusing: FetchLike = async (input, init) => {
    if (new Headers(init.headers).get('Range') === refuse) throw new TypeError('connection reset');
    return fetch(input, init);
  };
  const archive = await ZepArchive.open('http://archive.test/a.zep', { fetch: refusing, mergeGap: -1 });
  await archive.lookup('eor/portal', 1);
  refuse = 'bytes=224-323'; // entry 3's payload
  const outcomes = await Promise.allSettled([1, 99, 3, 2].map((id) => archive.readFile('eor/portal', id)));
  expect(outcomes.map((o) => (o.status === 'fulfilled' ? o.value[0] : (o.reason as { code: string }).code))).toEqual([11, 'NotFound', 'Http', 12]);
  await expect(archive.readMany([1, 99].map((fileId) => ({ namespace: 'eor/portal', fileId })))).rejects.toMatchObject({ code: 'NotFound' });
});

describe("the browser's HTTP cache and the answers the reader keeps", () => {
  it.each([
    ['payloads skip the HTTP cache (Chromium lets one request per URL through it at a time)', false, 'no-store'],
    ['with cachePayloads, payloads go through it, to be revalidated by a returning reader', true, 'default'],
  ])('%s; index ranges always go through it', async (_, cachePayloads, payloadMode) => {
    const fetch = rangeFetch({ bytes: v1, headers: { ETag: '"one"' } });
    const archive = await ZepArchive.open('http://archive.test/a.zep', { fetch, cachePayloads });
    await archive.lookup('eor/portal', 1);
    const opened = fetch.modes.length;
    expect(fetch.modes).toEqual(Array(opened).fill('default'));
    await archive.readFile('eor/portal', 2);
    expect(fetch.modes.slice(opened)).toEqual([payloadMode]);
  });

  it('serves bytes a merged request already read through, and asks again after a failed request or past its bound', async () => {
    const fetch = rangeFetch({ bytes: v1, headers: { ETag: '"one"' } });
    let refuse = '';
    const refusing: FetchLike = async (input, init) => {
      if (new Headers(init.headers).get('Range') === refuse) throw new TypeError('connection reset');
      return fetch(input, init);
    };
    const archive = await ZepArchive.open('http://archive.test/a.zep', { fetch: refusing, fetchedCacheBytes: 1200 });
    await archive.lookup('eor/portal', 1);
    const opened = fetch.ranges.length;
    // 1 and 3 in one span (through 2); 2 alone later costs nothing, whether the span has arrived or not.
    const both = Promise.all([archive.readFile('eor/portal', 1), archive.readFile('eor/portal', 3)]);
    await new Promise((wake) => setTimeout(wake, 0));
    const [a, b, c] = await Promise.all([archive.readFile('eor/portal', 2), both.then(([x]) => x), both.then(([, y]) => y)]);
    [a, b, c].forEach((p, i) => expectBytes(p, payload([12, 11, 13][i]!)));
    expect(fetch.ranges.slice(opened)).toEqual(['bytes=24-323']);
    // What is handed out is the caller's, even where it is a whole answer: changing it leaves what is kept as fetched.
    const exact = await ZepArchive.open('http://archive.test/a.zep', { fetch });
    await exact.lookup('eor/portal', 1);
    const before = fetch.ranges.length;
    (await exact.readFile('eor/portal', 2)).fill(0);
    expectBytes(await exact.readFile('eor/portal', 2), payload(12));
    expect(fetch.ranges.slice(before)).toEqual(['bytes=124-223']);

    // A span of more than a quarter of the bound (300 bytes of 1,199) is not kept; a failed request is not kept either.
    const small = await ZepArchive.open('http://archive.test/a.zep', { fetch: refusing, fetchedCacheBytes: 1199 });
    await small.lookup('eor/portal', 1);
    const start = fetch.ranges.length;
    await Promise.all([small.readFile('eor/portal', 1), small.readFile('eor/portal', 3)]);
    await small.readFile('eor/portal', 2);
    expect(fetch.ranges.slice(start)).toEqual(['bytes=24-323', 'bytes=124-223']);
    const failing = await ZepArchive.open('http://archive.test/a.zep', { fetch: refusing });
    await failing.lookup('eor/portal', 1);
    refuse = 'bytes=24-123';
    await expect(failing.readFile('eor/portal', 1)).rejects.toMatchObject({ code: 'Http' });
    refuse = '';
    expectBytes(await failing.readFile('eor/portal', 1), payload(11));
  });

  it('keeps answers up to its bound, least recently used out', async () => {
    const many = writeArchive(Array.from({ length: 20 }, (_, i) => ({ namespace: 'eor/portal', fileId: i + 1, payload: payload(i + 1), compression: 'never' as const })));
    const fetch = rangeFetch({ bytes: many, headers: { ETag: '"many"' } });
    // Room for ten answers of 100 bytes, each read alone.
    const archive = await ZepArchive.open('http://archive.test/a.zep', { fetch, fetchedCacheBytes: 1000 });
    await archive.lookup('eor/portal', 1);
    const asked = async (ids: number[]) => {
      const before = fetch.ranges.length;
      for (const id of ids) expectBytes(await archive.readFile('eor/portal', id), payload(id));
      return fetch.ranges.length - before;
    };
    const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
    expect(await asked(range(1, 20))).toBe(20);
    expect(await asked(range(11, 20))).toBe(0);
    expect(await asked([11, 1])).toBe(1); // 11 used again, so 1 pushes out 12
    expect(await asked([11])).toBe(0);
    expect(await asked([12])).toBe(1);
  });
});
