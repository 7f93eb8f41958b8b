// The glance page against the real hub: status looks, the featured rotation, quota cells, the
// fleet band and snapshot text that must stay text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, ESCALATION_MS, eventually, lastSnapshot, screenshot, textOf } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';

const ALL_CLEAR = [
  'All quiet. Nothing needs you.',
  'Everything running clean.',
  'Nothing blocked, nothing failing.',
  'All agents accounted for.',
];
const TIMEOUT = { timeout: 60000 };

let browser;
before(async () => { browser = await Browser.launch(); });
after(async () => { await browser.close(); });

function bodyClass(page) {
  return page.evaluate(() => document.body.className);
}

function glanceText(page) {
  return page.evaluate(() => ({
    headline: document.getElementById('headline').textContent,
    subhead: document.getElementById('subhead').textContent,
    caption: document.getElementById('fcap').textContent,
    position: document.getElementById('fidx').textContent,
    nominal: document.getElementById('nominal').textContent,
    tag: document.getElementById('tag').textContent,
    featuredEmpty: document.getElementById('featured').classList.contains('empty'),
    barClass: document.getElementById('fbar').className,
  }));
}

// Colours cross-fade over 1.1 s; waits for the status light and the background to arrive.
function settledLook(page, look) {
  return eventually(() => page.evaluate(() => ({
    dot: getComputedStyle(document.getElementById('dot')).color,
    background: getComputedStyle(document.body).backgroundColor,
  })), (seen) => seen.dot === look.dot && seen.background === look.background, { what: `the look ${JSON.stringify(look)}` });
}

// The rollup shows a worse status once it has held for about ten seconds of
// the hub's clock, with or without more events.
function statusReached(page, wantedClass) {
  return eventually(() => bodyClass(page), (c) => c === wantedClass, { timeout: ESCALATION_MS, what: `status ${wantedClass}` });
}

describe('glance page on an empty hub', () => {
  let hub;
  before(async () => { hub = await Hub.start(); });
  after(async () => { await hub.dispose(); });

  test('says no sessions are running, in the neutral look', TIMEOUT, async () => {
    const page = await browser.newPage();
    await page.goto(hub.url('/'));
    await eventually(() => textOf(page, '#headline'), (t) => t === 'No sessions running.', { what: 'headline' });
    const shown = await glanceText(page);
    assert.equal(shown.subhead, '');
    assert.equal(shown.nominal, '');
    assert.equal(shown.featuredEmpty, true);
    assert.equal(shown.tag, 'v3.2.0 · web5');
    assert.equal(await bodyClass(page), '');
    assert.equal(await page.evaluate(() => document.getElementById('band').children.length), 0);
    assert.deepEqual([await textOf(page, '#q5'), await textOf(page, '#q7')], ['', '']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('ai')).display), 'none');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('glance page status looks', () => {
  const api = 'a11ce000-0000-4000-8000-000000000001';
  const docs = 'd0c50000-0000-4000-8000-000000000002';
  let hub;
  let page;
  before(async () => {
    hub = await Hub.start();
    page = await browser.newPage();
    await page.goto(hub.url('/'));
  });
  after(async () => {
    await page.close();
    await hub.dispose();
  });

  test('healthy: an all-clear line with no status class', TIMEOUT, async () => {
    await hub.hook({ session_id: api, hook_event_name: 'UserPromptSubmit', cwd: '/work/api-server', tools: { calls: 0, errors: 0 } });
    await hub.hook({ session_id: docs, hook_event_name: 'SessionStart', cwd: '/work/docs' });
    await eventually(() => textOf(page, '#subhead'), (t) => t === '1 working, 1 idle.', { what: 'subhead' });
    const shown = await glanceText(page);
    assert.ok(ALL_CLEAR.includes(shown.headline), shown.headline);
    assert.equal(shown.headline, lastSnapshot(page).verdict.headline);
    assert.equal(shown.nominal, '2 nominal');
    assert.equal(shown.featuredEmpty, true);
    assert.equal(await bodyClass(page), '');
    await settledLook(page, { dot: 'rgb(46, 158, 91)', background: 'rgb(16, 16, 18)' });
    await screenshot(page, 'glance-healthy');
  });

  test('watch: a failing session is named, in amber', TIMEOUT, async () => {
    // three new calls, all failed: a fail streak of 3
    await hub.hook({ session_id: api, hook_event_name: 'PostToolUse', tools: { calls: 3, errors: 3 } });
    await statusReached(page, 'watch');
    await eventually(() => glanceText(page), (s) => s.headline === 'api-server keeps failing.', { what: 'watch headline' });
    const shown = await glanceText(page);
    assert.equal(shown.subhead, '1 other nominal.');
    assert.equal(shown.caption, '3 failed tool calls in a row');
    assert.equal(shown.position, '', 'a single featured item shows no position');
    assert.equal(shown.barClass, '');
    assert.equal(shown.nominal, '1 nominal');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('fbar')).backgroundColor), 'rgb(224, 165, 46)');
    await settledLook(page, { dot: 'rgb(224, 165, 46)', background: 'rgb(33, 26, 8)' });
    await screenshot(page, 'glance-watch');
  });

  test('alert: the red look with a red featured bar', TIMEOUT, async () => {
    // eight more failed calls: a fail streak of 11
    await hub.hook({ session_id: api, hook_event_name: 'PostToolUse', tools: { calls: 11, errors: 11 } });
    await statusReached(page, 'alert');
    await eventually(() => glanceText(page), (s) => s.caption === '11 failed tool calls in a row', { what: 'alert caption' });
    const shown = await glanceText(page);
    assert.equal(shown.headline, 'api-server keeps failing.');
    assert.equal(shown.barClass, 'alert');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('headline')).animationName), 'pulse');
    await settledLook(page, { dot: 'rgb(224, 101, 74)', background: 'rgb(41, 13, 10)' });
    await screenshot(page, 'glance-alert');
  });

  test('paused: the paused hub keeps its status underneath, desaturated', TIMEOUT, async () => {
    // Pausing is a menu action; the page gets the hub's real snapshots marked as the paused one.
    const paused = await browser.newPage();
    await paused.routeWebSocket(/\/ws$/, (ws) => {
      const server = ws.connectToServer();
      server.onMessage((message) => ws.send(JSON.stringify({ ...JSON.parse(message), paused: true })));
      ws.onMessage((message) => server.send(message));
    });
    await paused.goto(hub.url('/'));
    await eventually(() => bodyClass(paused), (c) => c === 'paused alert', { what: 'paused body class' });
    const shown = await glanceText(paused);
    assert.equal(shown.headline, 'api-server keeps failing.');
    assert.equal(shown.tag, 'v3.2.0 · web5 · paused');
    assert.equal(await paused.evaluate(() => getComputedStyle(document.body).filter), 'saturate(0.15) brightness(0.8)');
    await settledLook(paused, { dot: 'rgb(141, 140, 134)', background: 'rgb(41, 13, 10)' });
    await screenshot(paused, 'glance-paused');
    assert.deepEqual(paused.errors, []);
    await paused.close();
    assert.deepEqual(page.errors, []);
  });
});

describe('glance page featured rotation', () => {
  const HOLD_MS = 3000;  // the shortest hold the hub takes
  let hub;
  let page;
  const blocked = (id, name) => ({
    session_id: id, hook_event_name: 'Notification', cwd: `/work/${name}`, message: `Approve ${name}?`, pending_tool: `Edit ${name}.ts`,
  });
  before(async () => {
    hub = await Hub.start({ segmentHold: '3.0' });
    page = await browser.newPage();
    await page.goto(hub.url('/'));
    // Three freshly blocked sessions: a healthy board featuring all three, alphabetically.
    await hub.hook(blocked('a0000000-1', 'alpha'));
    await hub.hook(blocked('b0000000-2', 'beta'));
    await hub.hook(blocked('c0000000-3', 'gamma'));
  });
  after(async () => {
    await page.close();
    await hub.dispose();
  });

  const position = () => glanceText(page).then((s) => `${s.position} ${s.caption}`);
  const waitFor = (pos, name) =>
    eventually(position, (p) => p.startsWith(`${pos} `) && p.endsWith(`Edit ${name}.ts`), { what: `${pos} ${name}`, timeout: 3 * HOLD_MS });

  test('steps 1/3, 2/3, 3/3 and back to 1/3 at the hub\'s segment hold', TIMEOUT, async () => {
    await eventually(() => textOf(page, '#headline'), (t) => t === '3 sessions are waiting on you.', { what: 'headline' });
    await waitFor('1/3', 'alpha');
    const started = Date.now();
    await waitFor('2/3', 'beta');
    await waitFor('3/3', 'gamma');
    await waitFor('1/3', 'alpha');
    const lap = Date.now() - started;
    assert.ok(lap >= 2 * HOLD_MS - 300 && lap <= 4 * HOLD_MS, `three steps took ${lap} ms`);
    assert.equal(await page.evaluate(() => document.getElementById('fbar').className), '');
  });

  test('keeps its place when a snapshot carries the same items', TIMEOUT, async () => {
    await waitFor('2/3', 'beta');
    // A new idle session changes the totals and so the verdict, but not the featured items.
    await hub.hook({ session_id: 'd0000000-4', hook_event_name: 'SessionStart', cwd: '/work/delta' });
    await eventually(() => textOf(page, '#nominal'), (t) => t === '1 nominal', { what: 'nominal count', timeout: 1000 });
    assert.match(await position(), /^2\/3 .*Edit beta\.ts$/);
  });

  test('starts again at the first item when the featured items change', TIMEOUT, async () => {
    await waitFor('2/3', 'beta');
    await hub.hook(blocked('00000000-5', 'aardvark'));
    const after = await eventually(position, (p) => p.includes('aardvark'), { what: 'new first item', timeout: 1000 });
    assert.match(after, /^1\/3 .*Edit aardvark\.ts$/);
    assert.deepEqual(page.errors, []);
  });
});

describe('glance page quota cells and band', () => {
  let hub;
  let page;
  before(async () => {
    hub = await Hub.start();
    page = await browser.newPage();
    await page.goto(hub.url('/'));
  });
  after(async () => {
    await page.close();
    await hub.dispose();
  });

  test('quota text is rounded, the colour decided on the unrounded figure', TIMEOUT, async () => {
    const resetsAt = Math.floor(Date.now() / 1000) + 3 * 3600;
    const cases = [
      { pct: 49.6, text: '5h 50%', cls: '' },
      { pct: 50, text: '5h 50%', cls: 'warn' },
      { pct: 79.9, text: '5h 80%', cls: 'warn' },
      { pct: 80, text: '5h 80%', cls: 'crit' },
    ];
    for (const c of cases) {
      await hub.statusline({ rate_limits: { five_hour: { used_percentage: c.pct, resets_at: resetsAt } } });
      const cell = await eventually(
        () => page.evaluate(() => { const q = document.getElementById('q5'); return { text: q.textContent, cls: q.className }; }),
        (q) => q.text === c.text && q.cls === c.cls,
        { what: `five-hour cell at ${c.pct}` });
      assert.deepEqual(cell, { text: c.text, cls: c.cls }, `at ${c.pct}`);
      assert.equal(await textOf(page, '#q7'), '', `a missing seven-day window shows nothing (at ${c.pct})`);
    }
    const colour = await page.evaluate(() => getComputedStyle(document.getElementById('q5')).color);
    assert.equal(colour, 'rgb(224, 101, 74)');
  });

  test('the band is sorted by session id, whatever order the hub sends', TIMEOUT, async () => {
    await hub.hook({ session_id: 'cc33', hook_event_name: 'SessionStart', cwd: '/work/alpha' });
    await hub.hook({ session_id: 'aa11', hook_event_name: 'UserPromptSubmit', cwd: '/work/zulu' });
    await hub.hook({ session_id: 'bb22', hook_event_name: 'Notification', cwd: '/work/mike' });
    await eventually(() => page.evaluate(() => document.getElementById('band').children.length), (n) => n === 3, { what: 'three segments' });
    assert.deepEqual(lastSnapshot(page).sessions.map((s) => s.id), ['bb22', 'cc33', 'aa11'], 'the hub lists blocked first, then by label');
    const segments = await page.evaluate(() => [...document.querySelectorAll('#band i')].map((i) => [i.className, getComputedStyle(i).backgroundColor]));
    assert.deepEqual(segments, [
      ['working', 'rgb(46, 158, 91)'],
      ['blocked', 'rgb(224, 165, 46)'],
      ['idle', 'rgb(74, 74, 80)'],
    ]);
    assert.deepEqual(page.errors, []);
  });
});

describe('glance page and hostile text', () => {
  let hub;
  before(async () => { hub = await Hub.start(); });
  after(async () => { await hub.dispose(); });

  test('a label written as markup shows as text', TIMEOUT, async () => {
    const page = await browser.newPage();
    await page.goto(hub.url('/'));
    await hub.hook({
      session_id: 'e0000000-6', hook_event_name: 'Notification', cwd: '/work/<img src=x onerror=alert(1)>', pending_tool: '<b>Edit</b>',
    });
    const shown = await eventually(() => glanceText(page), (s) => s.headline.includes('waiting'), { what: 'headline' });
    assert.equal(shown.headline, '<img src=x onerror=alert(1)> is waiting on you.');
    assert.match(shown.caption, /^waiting \d+s · <b>Edit<\/b>$/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img, b').length), 0);
    await page.waitForTimeout(300);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
