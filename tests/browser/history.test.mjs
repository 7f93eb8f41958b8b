// The detail page's history view: against the real hub, a session's spend under its budget and
// the budget's line on the rail; then a scripted month (six projects, a week of both quota
// windows with their resets, budgets over and near their limits) at a television, a laptop and
// two phones: nothing sticks out sideways, no two texts overlap, every mark tells its figures on
// hover or tap, and a screenshot of each.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, eventually, screenshot, textOf } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';
import { layoutFaults, settled } from './lib/layout.mjs';

const TIMEOUT = { timeout: 90000 };
const SESSION = '7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37';
const HISTORY = { root: '#history', headline: '#hi-title', titles: '#hi-title' };
const SIZES = [
  { width: 1920, height: 1080 }, // a television
  { width: 1366, height: 768 }, // a laptop
  { width: 390, height: 844 }, // a phone
  { width: 360, height: 740 }, // a narrow phone
];
const sizeName = ({ width, height }) => `${width}x${height}`;

let browser;
before(async () => { browser = await Browser.launch(); });
after(async () => { await browser.close(); });

function openHistory(page) {
  return eventually(() => page.evaluate(() => !document.getElementById('history').hidden
    && !document.getElementById('hi-body').hidden), (open) => open, { what: 'the history view' });
}

describe('the history view against the real hub', () => {
  let hub;
  before(async () => {
    hub = await Hub.start({ boardView: 'detail', budgets: { projects: { 'shop-api': { day: 2 } } } });
  });
  after(async () => { await hub.dispose(); });

  test('shows what ingest spent against its budget, and the budget on the rail', TIMEOUT, async () => {
    await hub.hook({ session_id: SESSION, cwd: '/home/dev/shop-api', hook_event_name: 'UserPromptSubmit', prompt: 'fix it' });
    await hub.statusline({ session_id: SESSION, model: { id: 'claude-opus-4-1', display_name: 'Opus 4.1' },
      workspace: { project_dir: '/home/dev/shop-api' }, cost: { total_cost_usd: 1.75 } });
    const page = await browser.newPage();
    await page.goto(hub.url('/classic?pin'));
    // The budget reaches the rail with the history's next write, seconds later.
    await eventually(() => textOf(page, '#alerts'), (text) => /shop-api has spent \$1\.75 today, at 87 % of its \$2 budget/.test(text),
      { what: 'the budget on the rail', timeout: 20000 });
    await page.click('#hi-open');
    await openHistory(page);
    assert.equal(new URL(page.url()).hash, '#history');
    assert.match(await textOf(page, '#hi-budgets'), /shop-api today\$1\.75 of \$2 · 87%/);
    assert.match(await textOf(page, '#hi-cost-sum'), /\$1\.75 in 30 days/);
    const tips = await page.$$eval('#hi-cost svg [data-tip]', (marks) => marks.map((m) => m.getAttribute('data-tip')));
    assert.ok(tips.some((tip) => /shop-api: \$1\.75 of \$1\.75$/.test(tip)), tips.join('\n'));
    assert.match(await textOf(page, '#hi-work'), /Turns · \d+/);
    // Back closes it, and the board is there as it was.
    await page.keyboard.press('Escape');
    await eventually(() => page.evaluate(() => document.getElementById('history').hidden), (hidden) => hidden, { what: 'closed' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

// --- A scripted month ------------------------------------------------------------------------

const PROJECTS = ['shop-api', 'billing-service', 'docs-site', 'infra', 'mobile-app', 'data-pipeline', 'scratch'];
const MODELS = ['claude-opus-4-1', 'claude-sonnet-4-5'];

function localDay(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// Thirty days of rows by day, project and model, a week of quota samples every 5 minutes in
// working hours (the 5-hour window resetting every 5 hours, the 7-day one once), two
// projections and three budgets, one of them over.
function scriptedMonth(now) {
  const rows = [];
  for (let back = 29; back >= 0; back--) {
    const date = new Date((now - back * 86400) * 1000);
    const weekend = date.getDay() === 0 || date.getDay() === 6;
    PROJECTS.forEach((name, p) => {
      MODELS.forEach((model, m) => {
        if ((back + p + m) % (weekend ? 4 : 3) === 0) return;
        const cost = Math.round(((p + 1) * 1.7 + ((back * 7 + p * 3 + m) % 11) * 0.9) * (m === 0 ? 1 : 0.3) * (weekend ? 0.3 : 1) * 100) / 100;
        rows.push({
          day: localDay(date), project: '/home/dev/' + name, name, model, cost,
          tokens: { input: 1000, output: 500, cache_read: 20000, cache_creation: 800 },
          sessions: 1 + (p % 3), turns: 4 + ((back + p) % 9), tool_calls: 20 + ((back * 3 + p) % 40),
          failed_calls: (back + p + m) % 5 === 0 ? 3 : (back + m) % 3, api_error_stops: 0,
          waiting_seconds: ((back * 13 + p * 7) % 25) * 60,
        });
      });
    });
  }
  const quota = [];
  const weekStart = now - 7 * 86400;
  let fiveResets = weekStart + 5 * 3600;
  const sevenResets = now - 2.5 * 86400;
  for (let t = weekStart; t <= now; t += 300) {
    const hour = new Date(t * 1000).getHours();
    if (hour < 8 || hour > 21) continue;
    while (t >= fiveResets) fiveResets += 5 * 3600;
    const intoFive = 1 - (fiveResets - t) / (5 * 3600);
    const sevenBase = t < sevenResets ? (t - weekStart) / (sevenResets - weekStart) * 88 : (t - sevenResets) / 86400 * 14;
    quota.push({ at: new Date(t * 1000).toISOString(), five_hour: Math.min(100, 8 + intoFive * 75),
      five_hour_resets_at: new Date(fiveResets * 1000).toISOString(), seven_day: Math.min(100, sevenBase),
      seven_day_resets_at: new Date((t < sevenResets ? sevenResets : sevenResets + 7 * 86400) * 1000).toISOString() });
  }
  const iso = (t) => new Date(t * 1000).toISOString();
  return {
    at: iso(now), from: rows[0].day, to: localDay(new Date(now * 1000)), by: 'row', rows,
    total: { cost: rows.reduce((a, r) => a + r.cost, 0) },
    projections: [
      { window: 'five_hour', pct: 72, per_hour: 24, full_at: iso(now + 4200), resets_at: iso(now + 6600), full_before_reset: true },
      { window: 'seven_day', pct: 14, per_hour: 0.4, full_at: iso(now + 9 * 86400), resets_at: iso(now + 4.5 * 86400), full_before_reset: false },
    ],
    budgets: [
      { project: null, period: 'day', limit: 40, spent: 33.1, level: 80 },
      { project: 'shop-api', period: 'day', limit: 5, spent: 6.42, level: 100 },
      { project: 'billing-service', period: 'week', limit: 120, spent: 41.5, level: 0 },
    ],
    quota,
  };
}

describe('the history view of a scripted month', () => {
  let hub;
  before(async () => { hub = await Hub.start({ boardView: 'detail' }); });
  after(async () => { await hub.dispose(); });

  test('fits every screen, and tells each mark\'s figures on hover or tap', TIMEOUT, async () => {
    const month = scriptedMonth(Math.floor(Date.now() / 1000));
    const faults = [];
    for (const size of SIZES) {
      const page = await browser.newPage(size);
      await page.route('**/api/usage?*', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(month) }));
      await page.goto(hub.url('/classic?pin#history'));
      await openHistory(page);
      await eventually(() => settled(page), (done) => done, { what: 'the fades to end' });
      for (const fault of await layoutFaults(page, HISTORY)) faults.push(`${sizeName(size)}: ${fault}`);
      const phone = size.width < 700;
      await screenshot(page, `history-${sizeName(size)}`);
      if (phone) { // the view scrolls on a phone: its end too
        await page.evaluate(() => { const view = document.getElementById('history'); view.scrollTop = view.scrollHeight; });
        await screenshot(page, `history-${sizeName(size)}-end`);
      }

      // 30 days of bars, the heaviest projects apart and the rest as other, the budget's line.
      assert.equal(await page.$$eval('#hi-cost svg rect.hit', (hits) => hits.length), 30);
      const legend = await textOf(page, '#hi-cost .hi-legend');
      assert.match(legend, /other \$/);
      assert.match(legend, /daily budget \$40/);
      assert.match(await textOf(page, '#hi-budgets'), /shop-api today\$6\.42 of \$5 · 128%/);
      assert.match(await textOf(page, '#hi-proj'), /at this pace the 5-hour window is full at \d\d:\d\d, 40 min before it resets/);
      assert.ok(await page.$$eval('#hi-quota line.reset5', (lines) => lines.length) >= 5);
      assert.equal(await page.$$eval('#hi-quota line.reset7', (lines) => lines.length), 1);

      // A tap (or a pointer) on a day shows its figures under the chart.
      const today = month.to;
      const todayCost = month.rows.filter((r) => r.day === today).reduce((a, r) => a + r.cost, 0);
      const lastDay = page.locator('#hi-cost svg rect.hit').last();
      if (phone) await lastDay.tap({ force: true }).catch(() => lastDay.click({ force: true }));
      else await lastDay.hover({ force: true });
      assert.match(await textOf(page, '#hi-cost .hi-tip'), new RegExp(`: \\$${todayCost.toFixed(2)} \\(`));
      await page.locator('#hi-work svg rect.hit').first().click({ force: true });
      assert.match(await textOf(page, '#hi-work-box .hi-tip'), /: \d+ turns?$/);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
    assert.deepEqual(faults, [], faults.join('\n'));
  });
});
