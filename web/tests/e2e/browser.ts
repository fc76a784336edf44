// Launches Debian's Chromium through playwright-core with the flags a closed network needs.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type CDPSession, type Page } from 'playwright-core';

export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

/**
 * Decode workers of every archive the pages open: ZEP_DECODE_WORKERS (the test script runs the
 * browser tests with 0 and with 2); unset, the reader's own default.
 */
export const DECODE_WORKERS = process.env.ZEP_DECODE_WORKERS;

export async function launch(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'zep-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1600, height: 1000 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  if (DECODE_WORKERS !== undefined) {
    await context.addInitScript(`globalThis.zepDecodeWorkers = ${Number(DECODE_WORKERS)};`);
  }
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A page's network as a player's connection: `latencyMs` round trip, `mbit` both ways; `cold`
 * empties the browser's cache first. Returns the CDP session, for the caller's own listeners.
 */
export async function emulateConnection(context: BrowserContext, page: Page, latencyMs: number, mbit: number, cold = true): Promise<CDPSession> {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  if (cold) await cdp.send('Network.clearBrowserCache');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: latencyMs,
    downloadThroughput: (mbit * 1e6) / 8,
    uploadThroughput: (mbit * 1e6) / 8,
  });
  return cdp;
}
