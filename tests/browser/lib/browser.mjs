// Debian's Chromium, headless, driven by playwright-core: a fresh profile per test file, and pages
// that remember the snapshots they received and any script error they raised.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { SCREENSHOT_DIR } from './hub.mjs';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];
export const TV = { width: 1920, height: 1080 };
export const PHONE = { width: 390, height: 844 };
const POLL_MS = 50;
const WAIT_MS = 8000;
// Long enough for the hub's clock to escalate a status (about 10 s) on a busy machine.
export const ESCALATION_MS = 40000;

export class Browser {
  // `within`, when given, runs Chromium on another machine (other_machine.mjs).
  static async launch({ within } = {}) {
    const profile = mkdtempSync(path.join(tmpdir(), 'corvane-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: within ? within.wrapped(CHROMIUM) : CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: TV,
    });
    return new Browser(context, profile);
  }

  constructor(context, profile) {
    this.context = context;
    this.profile = profile;
  }

  // A page whose `snapshots` lists every parsed frame it received and whose `errors` lists
  // uncaught script errors and alert dialogs (neither may ever happen).
  async newPage(viewport = TV) {
    const page = await this.context.newPage();
    await page.setViewportSize(viewport);
    page.snapshots = [];
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(`script error: ${error.message}`));
    page.on('dialog', (dialog) => {
      page.errors.push(`dialog: ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
    page.on('websocket', (socket) => {
      socket.on('framereceived', ({ payload }) => {
        try {
          page.snapshots.push(JSON.parse(payload));
        } catch (notJson) {
          page.snapshots.push(null);
        }
      });
    });
    return page;
  }

  async close() {
    await this.context.close();
    rmSync(this.profile, { recursive: true, force: true });
  }
}

export function lastSnapshot(page) {
  return page.snapshots[page.snapshots.length - 1];
}

// Polls `probe` until `accept(value)` holds; on time-out fails with the last value seen.
export async function eventually(probe, accept, { timeout = WAIT_MS, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let value;
  for (;;) {
    value = await probe();
    if (accept(value)) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last value: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

export function textOf(page, selector) {
  return page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
}

export async function screenshot(page, name, options = {}) {
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`), ...options });
}
