// Picks an entry in the viewer's table by namespace and id, and waits for its picture.

import type { Page } from 'playwright-core';
import { hex8 } from '../../src/zep';

export async function selectEntry(on: Page, namespace: string, fileId: number): Promise<void> {
  await on.getByTestId('tab-entries').click();
  const value = await on
    .locator('[data-testid="filter-namespace"] option')
    .evaluateAll((options, label) => options.find((o) => o.textContent?.startsWith(`${label} `))?.getAttribute('value'), namespace);
  await on.getByTestId('filter-namespace').selectOption(value!);
  await on.getByTestId('filter-id').fill(hex8(fileId));
  await on.locator('[data-testid="entry-table"] .vt-layer .vt-row:not([hidden])').first().click();
  await on.waitForSelector(`[data-testid="picture"][data-picture="${namespace}:0x${hex8(fileId)}"]`);
}
