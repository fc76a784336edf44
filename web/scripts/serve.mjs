// Static server on 127.0.0.1 with single-range request support, for the viewer, tests and benchmarks.
// @ts-check
import { createReadStream, promises as fs } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
};

/**
 * @typedef {{ method: string, path: string, range: string | null, status: number }} RequestRecord
 * @typedef {{ root?: string, files?: Record<string, string | Uint8Array>, port?: number, cors?: boolean }} ServerOptions
 * @typedef {{ url: string, port: number, log: RequestRecord[], close(): Promise<void> }} RunningServer
 */

/**
 * Parses one "bytes=a-b", "bytes=a-" or "bytes=-n" range; anything else (several ranges,
 * other units) is ignored as the protocol allows, which yields a full 200 answer.
 * @param {string} header
 * @param {number} size
 * @returns {{ start: number, end: number } | 'unsatisfiable' | undefined}
 */
export function parseRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (match === null || (match[1] === '' && match[2] === '')) return undefined;
  let start;
  let end;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    if (suffix === 0) return 'unsatisfiable';
    start = Math.max(0, size - suffix);
    end = size - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  }
  if (start >= size || start > end) return 'unsatisfiable';
  return { start, end };
}

/** Served buffers get a tag each, so replacing the bytes under a path changes its ETag. */
const bufferTags = new WeakMap();
let nextTag = 1;
/** @param {Uint8Array} bytes */
function bufferTag(bytes) {
  let tag = bufferTags.get(bytes);
  if (tag === undefined) {
    tag = `"b${nextTag++}-${bytes.length.toString(16)}"`;
    bufferTags.set(bytes, tag);
  }
  return tag;
}

/**
 * @param {ServerOptions} options
 * @returns {Promise<RunningServer>}
 */
export function startServer(options) {
  /** @type {RequestRecord[]} */
  const log = [];
  const root = options.root !== undefined ? path.resolve(options.root) : undefined;
  const files = options.files ?? {};

  /** @param {string} urlPath */
  async function resolve(urlPath) {
    const mapped = files[urlPath];
    if (mapped instanceof Uint8Array) {
      return { bytes: mapped, size: mapped.length, type: 'application/octet-stream', etag: bufferTag(mapped) };
    }
    if (typeof mapped === 'string') {
      const stat = await fs.stat(mapped);
      return { file: mapped, size: stat.size, type: 'application/octet-stream', etag: `"${stat.mtimeMs.toString(16)}-${stat.size.toString(16)}"` };
    }
    if (root === undefined) return undefined;
    const relative = urlPath.endsWith('/') ? `${urlPath}index.html` : urlPath;
    const file = path.resolve(root, `.${path.posix.normalize(relative)}`);
    if (file !== root && !file.startsWith(root + path.sep)) return undefined;
    try {
      const stat = await fs.stat(file);
      if (!stat.isFile()) return undefined;
      const type = /** @type {Record<string, string>} */ (TYPES)[path.extname(file)] ?? 'application/octet-stream';
      return { file, size: stat.size, type, etag: `"${stat.mtimeMs.toString(16)}-${stat.size.toString(16)}"` };
    } catch {
      return undefined;
    }
  }

  const server = createServer(async (request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    const rangeHeader = request.headers.range ?? null;
    const record = { method: request.method ?? 'GET', path: urlPath, range: rangeHeader, status: 0 };
    log.push(record);
    /** @param {number} status @param {Record<string, string | number>} headers */
    const head = (status, headers) => {
      record.status = status;
      // With cors, other origins may read, but see only the headers CORS lets through by default.
      const cors = options.cors ? { 'Access-Control-Allow-Origin': '*' } : {};
      response.writeHead(status, { 'Cache-Control': 'no-store', 'Accept-Ranges': 'bytes', ...cors, ...headers });
    };
    if (options.cors && request.method === 'OPTIONS') {
      head(204, { 'Access-Control-Allow-Headers': 'Range', 'Access-Control-Allow-Methods': 'GET, HEAD' });
      response.end();
      return;
    }
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      head(405, { Allow: 'GET, HEAD' });
      response.end();
      return;
    }
    const target = await resolve(urlPath).catch(() => undefined);
    if (target === undefined) {
      head(404, { 'Content-Type': 'text/plain' });
      response.end('not found\n');
      return;
    }
    const range = rangeHeader === null ? undefined : parseRange(rangeHeader, target.size);
    if (range === 'unsatisfiable') {
      head(416, { 'Content-Range': `bytes */${target.size}` });
      response.end();
      return;
    }
    const start = range?.start ?? 0;
    const end = range?.end ?? target.size - 1;
    const headers = { 'Content-Type': target.type, 'Content-Length': Math.max(0, end - start + 1), ETag: target.etag };
    if (range !== undefined) head(206, { ...headers, 'Content-Range': `bytes ${start}-${end}/${target.size}` });
    else head(200, headers);
    if (request.method === 'HEAD' || end < start) {
      response.end();
      return;
    }
    if ('bytes' in target && target.bytes !== undefined) {
      response.end(target.bytes.subarray(start, end + 1));
    } else if ('file' in target && target.file !== undefined) {
      createReadStream(target.file, { start, end, highWaterMark: 1 << 20 }).on('error', () => response.destroy()).pipe(response);
    }
  });

  return new Promise((resolvePromise, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address !== null ? address.port : 0;
      resolvePromise({
        url: `http://127.0.0.1:${port}`,
        port,
        log,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}

async function main() {
  const args = process.argv.slice(2);
  /** @param {string} name */
  const option = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const root = option('--root') ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'dist');
  const archive = option('--archive');
  const port = Number(option('--port') ?? 8080);
  /** @type {Record<string, string>} */
  const files = {};
  let page = '/';
  if (archive !== undefined) {
    const urlPath = `/archive/${path.basename(archive)}`;
    files[urlPath] = path.resolve(archive);
    page = `/?url=${encodeURIComponent(urlPath)}`;
  }
  const server = await startServer({ root, files, port });
  console.log(`Serving ${root}${archive !== undefined ? ` and ${archive}` : ''}`);
  console.log(`Open ${server.url}${page}`);
  console.log('Press Ctrl-C to stop.');
}

if (process.argv[1] !== undefined && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
