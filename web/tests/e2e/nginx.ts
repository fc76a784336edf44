// Runs Debian's nginx on 127.0.0.1 with the server block the README gives (web/nginx/), its
// port and root substituted, under a prefix of its own in a temporary directory.

import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const NGINX = process.env.NGINX ?? '/usr/sbin/nginx';
const SITE = resolve(import.meta.dirname, '../../nginx/zep-archives.conf');

export interface AccessRecord {
  readonly method: string;
  readonly path: string;
  readonly range: string;
  readonly status: number;
  /** Bytes sent, headers included. */
  readonly bytes: number;
}

export interface Nginx {
  readonly url: string;
  /** Where the served archives live (the server block's root). */
  readonly root: string;
  /** Serves `bytes` as /`name`: written beside, made readable by nginx's workers, renamed into place. */
  put(name: string, bytes: Uint8Array): void;
  /** The access log so far, one record per request. */
  log(): AccessRecord[];
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      const port = typeof address === 'object' && address !== null ? address.port : 0;
      probe.close(() => done(port));
    });
  });
}

export async function startNginx(): Promise<Nginx> {
  const prefix = mkdtempSync(join(tmpdir(), 'zep-nginx-'));
  const root = join(prefix, 'www');
  // Run as root, nginx's workers drop to an unprivileged user that must read the archives.
  chmodSync(prefix, 0o755);
  const port = await freePort();
  const site = readFileSync(SITE, 'utf8')
    .replace(/listen 8081;/, `listen 127.0.0.1:${port};`)
    .replace(/root \/srv\/zep;/, `root ${root};`);
  if (!site.includes(`127.0.0.1:${port}`) || !site.includes(root)) throw new Error(`${SITE} lacks the listen or root line to substitute`);
  writeFileSync(join(prefix, 'site.conf'), site);
  writeFileSync(
    join(prefix, 'nginx.conf'),
    [
      'worker_processes 1;',
      `pid ${join(prefix, 'nginx.pid')};`,
      `error_log ${join(prefix, 'error.log')} warn;`,
      'events { worker_connections 256; }',
      'http {',
      `  log_format zep '$request_method $uri "$http_range" $status $bytes_sent';`,
      `  access_log ${join(prefix, 'access.log')} zep;`,
      `  include ${join(prefix, 'site.conf')};`,
      '}',
    ].join('\n'),
  );
  mkdirSync(root, { mode: 0o755 });
  chmodSync(root, 0o755);
  const child: ChildProcess = spawn(NGINX, ['-p', prefix, '-c', join(prefix, 'nginx.conf'), '-g', 'daemon off;'], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const stopOnExit = () => child.kill('SIGKILL');
  process.once('exit', stopOnExit);
  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 10_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`nginx exited at start: ${stderr}${readLog(join(prefix, 'error.log'))}`);
    try {
      await fetch(`${url}/`);
      break;
    } catch {
      if (Date.now() > deadline) throw new Error(`nginx did not answer on ${url}: ${stderr}`);
      await new Promise((done) => setTimeout(done, 50));
    }
  }
  return {
    url,
    root,
    put: (name, bytes) => {
      const staged = join(root, `.${name}.new`);
      writeFileSync(staged, bytes);
      chmodSync(staged, 0o644);
      renameSync(staged, join(root, name));
    },
    log: () =>
      readLog(join(prefix, 'access.log'))
        .split('\n')
        .filter(Boolean)
        .map((line) => {
          const [, method, path, range, status, bytes] = /^(\S+) (\S+) "([^"]*)" (\d+) (\d+)$/.exec(line) ?? [];
          return { method: method!, path: path!, range: range === '-' ? '' : range!, status: Number(status), bytes: Number(bytes) };
        }),
    stop: async () => {
      process.removeListener('exit', stopOnExit);
      if (child.exitCode === null) {
        child.kill('SIGQUIT');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(prefix, { recursive: true, force: true });
    },
  };
}

function readLog(path: string): string {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}
