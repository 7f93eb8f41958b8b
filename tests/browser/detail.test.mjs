// The detail page against the real hub: the tile grid on a television and a phone, what a tile
// shows, the alert rail's fit and its resolved alerts, the empty board and snapshot text that must
// stay text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, PHONE, TV, eventually, lastSnapshot, screenshot, textOf } from './lib/browser.mjs';
import { Hub, otlpBody } from './lib/hub.mjs';

const TIMEOUT = { timeout: 90000 };
const GREEN = 'rgb(46, 158, 91)';
const YELLOW = 'rgb(224, 165, 46)';
const RED = 'rgb(224, 101, 74)';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const SAMPLE_GAP_MS = 2500;

let browser;
before(async () => { browser = await Browser.launch(); });
after(async () => { await browser.close(); });

const API = '3f2a9c1d-77aa-4d00-8000-000000000001';
const WEB = '8b1e00aa-1234-4d00-8000-000000000002';
const DOCS = 'c0ffee12-5678-4d00-8000-000000000003';
const INFRA = 'd00d0001-9abc-4d00-8000-000000000004';

// Four sessions the way agents report them: hooks for life and tools, hook token counts for one,
// OpenTelemetry counters for another, and the status line for the plan quota.
async function feedFleet(hub) {
  await hub.hook({ session_id: API, hook_event_name: 'UserPromptSubmit', cwd: '/work/api-server', model: 'claude-opus-4', mode: 'default',
    tokens: { sessionIn: 52000, sessionOut: 48000, ctx: 150000 } });
  await hub.hook({ session_id: WEB, hook_event_name: 'UserPromptSubmit', cwd: '/work/web-frontend', model: 'claude-sonnet-4', mode: 'acceptEdits',
    tools: { calls: 0, errors: 0 } });
  await hub.hook({ session_id: WEB, hook_event_name: 'PostToolUse', activity: 'Bash: npm test', tools: { calls: 11, errors: 11 } });
  await hub.metrics(otlpBody(WEB, { output: 150000, costUSD: 0.42 }));
  // Three burn samples each, a few seconds apart so the sparklines have some length: hook token
  // counts for api-server at a gentle pace, OpenTelemetry counters for web-frontend far above
  // the red burn rate.
  const apiOut = [48030, 48090, 48135];
  const webOut = [150500, 151100, 151600];
  for (let i = 0; i < 3; i++) {
    await sleep(SAMPLE_GAP_MS);
    await hub.hook({ session_id: API, hook_event_name: 'PreToolUse', activity: 'Read src/routes/users.ts', tokens: { sessionOut: apiOut[i], ctx: 150000 } });
    await hub.metrics(otlpBody(WEB, { output: webOut[i], costUSD: 0.43 + i * 0.01 }));
  }
  await hub.hook({ session_id: API, hook_event_name: 'Notification', message: 'Approve edit?', pending_tool: 'Edit src/routes/users.ts' });

  await hub.hook({ session_id: DOCS, hook_event_name: 'SessionStart', cwd: '/work/docs', model: 'claude-haiku' });
  await hub.hook({ session_id: DOCS, hook_event_name: 'Stop' });

  await hub.hook({ session_id: INFRA, hook_event_name: 'UserPromptSubmit', cwd: '/work/infra', model: 'claude-opus-4', tools: { calls: 10, errors: 0 } });
  await hub.hook({ session_id: INFRA, hook_event_name: 'PostToolUse', activity: 'Bash: terraform plan', tools: { calls: 13, errors: 3 },
    tokens: { ctx: 40000 } });

  const now = Date.now() / 1000;
  await hub.statusline({ session_id: API, cost: { total_cost_usd: 3.4211 }, rate_limits: {
    five_hour: { used_percentage: 62, resets_at: now + 4 * 3600 + 5 * 60 + 50 },
    seven_day: { used_percentage: 81, resets_at: now + 2 * 86400 + 3 * 3600 + 50 },
  } });
}

// What each tile shows, keyed by the label's folder name.
function readTiles(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#grid .tile')].map((tile) => {
    const pick = (selector) => tile.querySelector(selector);
    const box = tile.getBoundingClientRect();
    const cap = pick('.cap');
    const fill = cap && cap.querySelector('i');
    return [tile.querySelector('.label').textContent.split(' ')[0], {
      classes: tile.className,
      label: pick('.label').textContent,
      state: pick('.state').textContent,
      stateColour: getComputedStyle(pick('.state')).color,
      fail: pick('.fail') && pick('.fail').textContent,
      failAnimation: pick('.fail') && getComputedStyle(pick('.fail')).animationName,
      meta: pick('.meta').textContent,
      note: pick('.note').textContent,
      noteWeight: getComputedStyle(pick('.note')).fontWeight,
      noteColour: getComputedStyle(pick('.note')).color,
      spark: pick('.spark path') && pick('.spark path').getAttribute('class'),
      cap: cap && { title: cap.title, width: fill.style.width, size: fill.style.backgroundSize },
      metrics: [...tile.querySelectorAll('.telem .m')].map((m) => ({ text: m.textContent, cls: m.className, icons: m.querySelectorAll('svg').length })),
      ago: pick('.ago').textContent,
      box: { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height) },
    }];
  })));
}

describe('detail page with a fleet of four', () => {
  let hub;
  let page;
  before(async () => {
    hub = await Hub.start({ boardView: 'detail' });
    page = await browser.newPage(TV);
    await page.goto(hub.url('/classic'));
    await feedFleet(hub);
    await eventually(() => readTiles(page), (t) => Object.keys(t).length === 4 && t['api-server']?.classes.includes('blocked') && t['api-server']?.spark,
      { what: 'four tiles', timeout: 15000 });
    await eventually(() => page.evaluate(() => document.querySelectorAll('#quota .qw').length), (n) => n === 2, { what: 'quota bars' });
  });
  after(async () => {
    await page.close();
    await hub.dispose();
  });

  test('four sessions split a 16:9 screen 2×2, without a scrollbar', TIMEOUT, async () => {
    const tiles = await readTiles(page);
    const xs = new Set(Object.values(tiles).map((t) => t.box.x));
    const ys = new Set(Object.values(tiles).map((t) => t.box.y));
    assert.equal(xs.size, 2, 'two columns');
    assert.equal(ys.size, 2, 'two rows');
    const grid = await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('grid'));
      const root = document.documentElement;
      return {
        columns: style.gridTemplateColumns.split(' ').length,
        rows: style.gridTemplateRows.split(' ').length,
        scrolls: root.scrollHeight > innerHeight || root.scrollWidth > innerWidth,
      };
    });
    assert.deepEqual(grid, { columns: 2, rows: 2, scrolls: false });
    assert.equal(await textOf(page, '#conn'), 'LIVE');
    await page.waitForTimeout(700); // the quota bars ease in
    await screenshot(page, 'detail-1920x1080');
  });

  test('a blocked tile says what it waits on, in full colour', TIMEOUT, async () => {
    const { 'api-server': api } = await readTiles(page);
    assert.equal(api.label, 'api-server 3f2a9c1d');
    assert.equal(api.classes, 'tile blocked');
    assert.equal(api.state, 'needs you');
    assert.equal(api.stateColour, YELLOW);
    assert.equal(api.meta, 'claude-opus-4 · default');
    assert.equal(api.note, 'Edit src/routes/users.ts');
    assert.equal(api.noteWeight, '650');
    assert.equal(api.noteColour, 'rgb(240, 239, 236)');
    assert.match(api.ago, /^blocked for \d+s · last event \d+s ago$/);
    assert.equal(api.metrics.length, 2, 'coin and bolt; no tool counts reported');
    assert.equal(api.metrics[0].text, '48k · $3.42');
    assert.match(api.metrics[1].text, /^[\d.]+k?\/min$/);
    assert.equal(api.metrics[1].cls, 'm', 'a gentle burn is not coloured');
  });

  test('failing sessions show their streak; only a bad one pulses', TIMEOUT, async () => {
    const { 'web-frontend': web, infra, docs } = await readTiles(page);
    assert.equal(web.classes, 'tile working h-bad');
    assert.equal(web.fail, '11 failed in a row');
    assert.equal(web.failAnimation, 'pulse');
    assert.equal(web.state, 'working');
    assert.equal(web.stateColour, GREEN, 'health rides on top of the state word');
    assert.equal(web.noteColour, 'rgb(141, 140, 134)', 'a working note is muted');
    assert.equal(infra.classes, 'tile working h-warn');
    assert.equal(infra.fail, '3 failed in a row');
    assert.equal(infra.failAnimation, 'none');
    assert.equal(docs.classes, 'tile idle');
    assert.equal(docs.fail, null);
    assert.equal(docs.note, 'finished responding');
  });

  test('context bars and sparklines', TIMEOUT, async () => {
    const { 'api-server': api, 'web-frontend': web, infra, docs } = await readTiles(page);
    assert.equal(api.cap.title, 'context 75%');
    assert.equal(api.cap.width, '75%');
    assert.match(api.cap.size, /^133\.33\d*% 100%$/, 'the gradient spans the whole track');
    assert.deepEqual(infra.cap, { title: 'context 20%', width: '20%', size: '500% 100%' });
    assert.equal(docs.cap, null);
    assert.equal(web.cap, null);
    assert.equal(api.spark, 'ok');
    assert.equal(web.spark, 'c');
    assert.equal(docs.spark, null);
    assert.equal(infra.spark, null);
  });

  test('telemetry carries its three icons and burn colours', TIMEOUT, async () => {
    const { 'web-frontend': web, docs, infra } = await readTiles(page);
    assert.equal(web.metrics.length, 3);
    assert.equal(web.metrics[0].text, '152k · $0.45');
    assert.match(web.metrics[1].text, /^[\d.]+[kM]?\/min$/);
    assert.equal(web.metrics[1].cls, 'm crit');
    assert.deepEqual(web.metrics[2], { text: '11 / 11 err', cls: 'm warn', icons: 1 });
    assert.ok(web.metrics.every((m) => m.icons === 1));
    assert.deepEqual(docs.metrics, []);
    assert.deepEqual(infra.metrics.map((m) => m.text), ['13 / 3 err'], 'no token count the hub was never told');
  });

  test('the strip shows fleet totals, quota bars with countdowns and the version', TIMEOUT, async () => {
    const strip = await page.evaluate(() => ({
      fleet: document.getElementById('fleet').textContent,
      working: getComputedStyle(document.querySelector('#fleet .wk')).color,
      blocked: getComputedStyle(document.querySelector('#fleet .bk')).color,
      quota: [...document.querySelectorAll('#quota .qw')].map((w) => ({
        label: w.querySelector('.qlab').textContent,
        fill: w.querySelector('.qfill').className,
        width: w.querySelector('.qfill').style.width,
        pct: w.querySelector('.qpct').textContent,
        reset: w.querySelector('.qrst') && w.querySelector('.qrst').textContent,
      })),
      agg: document.getElementById('agg').textContent,
      ver: document.getElementById('ver').textContent,
      clock: document.getElementById('clock').textContent,
    }));
    assert.equal(strip.fleet, '2 working \u00a0 1 need you \u00a0 1 idle');
    assert.equal(strip.working, GREEN);
    assert.equal(strip.blocked, YELLOW);
    assert.deepEqual(strip.quota, [
      { label: '5h', fill: 'qfill warn', width: '62%', pct: '62%', reset: '4h05m' },
      { label: '7d', fill: 'qfill crit', width: '81%', pct: '81%', reset: '2d3h' },
    ]);
    assert.match(strip.agg, /^[\d.]+k\/min fleet · 200k out$/);
    assert.equal(strip.ver, 'v3.2.0 · web5 tiles');
    assert.match(strip.clock, /\d\d.\d\d/);
    assert.deepEqual(page.errors, []);
  });

  test('a phone lays the tiles in one scrolling column', TIMEOUT, async () => {
    const phone = await browser.newPage(PHONE);
    await phone.goto(hub.url('/classic'));
    const tiles = await eventually(() => readTiles(phone), (t) => Object.keys(t).length === 4, { what: 'four tiles' });
    const boxes = Object.values(tiles).map((t) => t.box);
    assert.equal(new Set(boxes.map((b) => b.x)).size, 1, 'one column');
    assert.ok(boxes.every((b) => b.width > 300), 'tiles span the width');
    assert.ok(tiles.docs.box.height < tiles['api-server'].box.height, 'an idle tile hugs its content');
    const scroll = await phone.evaluate(() => ({ height: document.documentElement.scrollHeight, width: document.documentElement.scrollWidth }));
    assert.ok(scroll.height > PHONE.height, 'the page scrolls');
    assert.equal(scroll.width, PHONE.width, 'nothing sticks out sideways');
    await phone.waitForTimeout(700);
    await screenshot(phone, 'detail-390x844');
    await screenshot(phone, 'detail-390-full', { fullPage: true });
    assert.deepEqual(phone.errors, []);
    await phone.close();
  });
});

// One of the agent's events as its exporter posts it (OTLP logs, JSON encoding).
function eventBody(sessionId, name, attributes) {
  const attribute = (key, value) => ({ key, value: typeof value === 'number' ? { intValue: String(value) } : { stringValue: value } });
  return {
    resourceLogs: [{
      scopeLogs: [{
        logRecords: [{
          body: { stringValue: 'claude_code.' + name },
          attributes: [attribute('event.name', name), attribute('session.id', sessionId),
            ...Object.entries(attributes).map(([key, value]) => attribute(key, value))],
        }],
      }],
    }],
  };
}

describe('detail page and a long call', () => {
  let hub;
  // A browser of its own: a fake clock holds for every page of a browser.
  let clocked;
  before(async () => {
    hub = await Hub.start({ boardView: 'detail' });
    clocked = await Browser.launch();
  });
  after(async () => {
    await clocked.close();
    await hub.dispose();
  });

  test('a working tile names the open call and how long it has run, by the page clock', TIMEOUT, async () => {
    const page = await clocked.newPage(TV);
    await page.clock.install();
    await page.goto(hub.url('/classic'));
    const bash = { session_id: INFRA, cwd: '/work/infra', tool_name: 'Bash', tool_use_id: 'toolu_01', tool_input: { command: 'terraform apply' } };
    await hub.hook({ session_id: INFRA, hook_event_name: 'UserPromptSubmit', cwd: '/work/infra', prompt: 'apply' });
    await hub.hook({ ...bash, hook_event_name: 'PreToolUse' });
    const note = () => readTiles(page).then((t) => t.infra?.note);
    await eventually(note, (n) => /^running Bash: terraform apply for \d+s$/.test(n ?? ''), { what: 'a running call' });
    const [session] = lastSnapshot(page).sessions;
    assert.equal(session.note, 'Bash: terraform apply');
    assert.ok(Math.abs(Date.parse(session.callSince) - Date.now()) < 60000, 'callSince is the ISO time the call started');

    // No snapshot needed: the tiles' own refresh moves the time on.
    await page.clock.runFor(3 * 60 * 1000);
    assert.equal(await note(), 'running Bash: terraform apply for 3m');
    await screenshot(page, 'detail-long-call');

    // A retry's note names no call; once the call has ended the note is the plain activity.
    await hub.post('/v1/logs', eventBody(INFRA, 'api_error', { error: 'Overloaded', status_code: 529, attempt: 2 }));
    await eventually(note, (n) => n === 'retrying: API overloaded, attempt 2', { what: 'the retry' });
    await hub.hook({ ...bash, hook_event_name: 'PostToolUse', tool_response: { stdout: 'Apply complete!' } });
    await eventually(note, (n) => n === 'Bash: terraform apply', { what: 'the call ended' });
    assert.equal('callSince' in lastSnapshot(page).sessions[0], false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('detail page alert rail', () => {
  let hub;
  before(async () => { hub = await Hub.start({ boardView: 'detail' }); });
  after(async () => { await hub.dispose(); });

  // The rail's items as shown, and whether each lies whole inside the rail.
  function readRail(page) {
    return page.evaluate(() => {
      const box = document.getElementById('alerts');
      const rail = document.getElementById('rail').getBoundingClientRect();
      const inside = Math.min(rail.bottom, box.getBoundingClientRect().bottom) + 0.5;
      return {
        items: [...box.querySelectorAll('.al')].map((a) => ({
          classes: a.className,
          text: a.querySelector('.t').textContent,
          when: a.querySelector('.when').textContent,
          opacity: getComputedStyle(a).opacity,
          whole: a.getBoundingClientRect().bottom <= inside,
        })),
        quiet: box.querySelector('.railquiet:not(.railmore)')?.textContent ?? null,
        more: box.querySelector('.railmore')?.textContent ?? null,
        moreWhole: !box.querySelector('.railmore') || box.querySelector('.railmore').getBoundingClientRect().bottom <= inside,
        scrolls: box.scrollHeight > box.clientHeight,
      };
    });
  }

  test('a TV shows the newest alerts that fit whole and counts the rest; a phone lists up to 30', TIMEOUT, async () => {
    const page = await browser.newPage(TV);
    await page.goto(hub.url('/classic'));
    await eventually(() => textOf(page, '.railquiet'), (t) => t === 'Nothing needs attention.', { what: 'quiet rail' });
    // Three tool errors within a minute raise one error-burst alert per session.
    const sessions = 34;
    for (let i = 0; i < sessions; i++) {
      const id = `burst${String(i).padStart(3, '0')}-0000`;
      await hub.hook({ session_id: id, hook_event_name: 'PreToolUse', cwd: `/work/s${i}`, tools: { calls: 0, errors: 0 } });
      await hub.hook({ session_id: id, hook_event_name: 'PostToolUse', tools: { calls: 3, errors: 3 } });
    }
    await eventually(() => (lastSnapshot(page)?.alerts ?? []).length, (n) => n === sessions, { what: 'hub alerts', timeout: 15000 });
    const tv = await eventually(() => readRail(page), (r) => r.items[0]?.text.startsWith(`s${sessions - 1}:`), { what: 'a full rail' });
    const shown = tv.items.length;
    assert.ok(shown >= 3 && shown < 30, `${shown} alerts fit a TV's rail`);
    assert.deepEqual(tv.items.map((a) => a.text), [...Array(shown).keys()].map((i) => `s${sessions - 1 - i}: 3 tool errors in the last minute`));
    assert.ok(tv.items.every((a) => a.whole && a.classes === 'al critical'), JSON.stringify(tv.items));
    assert.equal(tv.more, `and ${sessions - shown} more`);
    assert.ok(tv.moreWhole);
    assert.equal(tv.scrolls, false);
    assert.equal(tv.quiet, null);
    const border = await page.evaluate(() => getComputedStyle(document.querySelector('#alerts .al')).borderLeftColor);
    assert.equal(border, RED);
    assert.match(tv.items[0].when, /^\d+s ago$/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#grid .tile').length), sessions);
    assert.deepEqual(page.errors, []);
    await page.close();

    const phone = await browser.newPage(PHONE);
    await phone.goto(hub.url('/classic'));
    const listed = await eventually(() => readRail(phone), (r) => r.items.length === 30, { what: 'thirty alerts on a phone' });
    assert.equal(listed.items[0].text, `s${sessions - 1}: 3 tool errors in the last minute`);
    assert.equal(listed.items[29].text, `s${sessions - 30}: 3 tool errors in the last minute`);
    assert.ok(listed.items.every((a) => a.whole));
    assert.equal(listed.more, `and ${sessions - 30} more`);
    assert.deepEqual(phone.errors, []);
    await phone.close();
  });
});

describe('detail page and resolved alerts', () => {
  let hub;
  before(async () => { hub = await Hub.start({ boardView: 'detail' }); });
  after(async () => { await hub.dispose(); });

  const GONE = 'a1000000-0000';
  const BACK = 'b2000000-0000';
  const STOPPED = 'c3000000-0000';
  const stop = (id, cwd) => hub.hook({ session_id: id, hook_event_name: 'StopFailure', cwd, error: 'rate_limit',
    error_details: 'Claude AI usage limit reached · resets 3pm' });
  const readRail = (page) => page.evaluate(() => ({
    first: document.getElementById('alerts').firstElementChild?.textContent,
    items: [...document.querySelectorAll('#alerts .al')].map((a) => [a.className, a.querySelector('.t').textContent,
      a.querySelector('.when').textContent, getComputedStyle(a).opacity]),
  }));

  test('a resolved alert stays dimmed below the open ones, saying how long ago it ended', TIMEOUT, async () => {
    const page = await browser.newPage(TV);
    await page.clock.install();
    await page.goto(hub.url('/classic?pin'));
    // A burst of tool errors whose session then ends; a usage-limit stop answered by a new
    // prompt; and one that is still stopped.
    await hub.hook({ session_id: GONE, hook_event_name: 'PreToolUse', cwd: '/work/api', tools: { calls: 0, errors: 0 } });
    await hub.hook({ session_id: GONE, hook_event_name: 'PostToolUse', tools: { calls: 3, errors: 3 } });
    await stop(BACK, '/work/web');
    await stop(STOPPED, '/work/docs');
    await eventually(() => (lastSnapshot(page)?.alerts ?? []).length, (n) => n === 3, { what: 'three alerts' });
    await hub.hook({ session_id: GONE, hook_event_name: 'SessionEnd' });
    await hub.hook({ session_id: BACK, hook_event_name: 'UserPromptSubmit', prompt: 'go on' });
    const resolved = await eventually(() => lastSnapshot(page)?.alerts ?? [], (a) => a.filter((x) => x.resolved).length === 2,
      { what: 'two resolved alerts' });
    for (const alert of resolved) {
      if (alert.resolved) assert.match(alert.resolved, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    }
    assert.equal(resolved.find((a) => a.sid === STOPPED).resolved, undefined);

    const rail = await eventually(() => readRail(page), (r) => r.items.filter((item) => item[0].includes('resolved')).length === 2, { what: 'the rail' });
    assert.deepEqual(rail.items.map(([cls, text, , opacity]) => [cls, text, opacity]), [
      ['al warn', 'docs stopped: usage limit', '1'],
      ['al warn resolved', 'web stopped: usage limit', '0.5'],
      ['al critical resolved', 'api: 3 tool errors in the last minute', '0.5'],
    ]);
    assert.match(rail.items[0][2], /^\d+s ago$/);
    assert.match(rail.items[1][2], /^resolved \d+s ago$/);
    assert.notEqual(rail.first, 'Nothing needs attention.', 'an open alert is shown');
    const border = await page.evaluate(() => getComputedStyle(document.querySelector('#alerts .al.resolved')).borderLeftColor);
    assert.equal(border, 'rgb(91, 91, 96)');

    // The page's clock moves two minutes on, and the rail's times with it.
    await page.clock.runFor(120000);
    const later = await readRail(page);
    assert.deepEqual(later.items.slice(1).map((item) => item[2]), ['resolved 2m ago', 'resolved 2m ago']);

    // The last open one ends too: the rail says nothing needs attention, above what was.
    await hub.hook({ session_id: STOPPED, hook_event_name: 'UserPromptSubmit', prompt: 'go on' });
    const quiet = await eventually(() => readRail(page), (r) => r.items.length === 3 && r.items.every((item) => item[0].includes('resolved')), { what: 'all resolved' });
    assert.equal(quiet.first, 'Nothing needs attention.');
    assert.equal(quiet.items.length, 3);
    await screenshot(page, 'detail-rail-resolved');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('detail page when every session is gone', () => {
  let hub;
  before(async () => { hub = await Hub.start({ boardView: 'detail' }); });
  after(async () => { await hub.dispose(); });

  test('says no sessions are running', TIMEOUT, async () => {
    const page = await browser.newPage(TV);
    await page.goto(hub.url('/classic'));
    await eventually(() => textOf(page, '#grid .empty'), (t) => t === 'No sessions running.', { what: 'empty grid at start' });
    await hub.hook({ session_id: 'f1', hook_event_name: 'SessionStart', cwd: '/work/one' });
    await hub.hook({ session_id: 'f2', hook_event_name: 'UserPromptSubmit', cwd: '/work/two' });
    await eventually(() => page.evaluate(() => document.querySelectorAll('#grid .tile').length), (n) => n === 2, { what: 'two tiles' });
    await hub.hook({ session_id: 'f1', hook_event_name: 'SessionEnd' });
    await hub.hook({ session_id: 'f2', hook_event_name: 'SessionEnd' });
    await eventually(() => textOf(page, '#grid'), (t) => t === 'No sessions running.', { what: 'empty grid' });
    assert.equal(await page.evaluate(() => document.querySelectorAll('#grid .tile').length), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('detail page and hostile text', () => {
  let hub;
  before(async () => { hub = await Hub.start({ boardView: 'detail' }); });
  after(async () => { await hub.dispose(); });

  test('labels, notes and details written as markup show as text', TIMEOUT, async () => {
    const page = await browser.newPage(TV);
    await page.goto(hub.url('/classic'));
    await hub.hook({
      session_id: 'e0000000-6', hook_event_name: 'Notification', cwd: '/work/<img src=x onerror=alert(1)>',
      message: '<script>alert(2)</script>', pending_tool: '<b>Edit</b>', model: '<i>m</i>',
    });
    const tiles = await eventually(() => readTiles(page), (t) => Object.keys(t).length === 1, { what: 'one tile' });
    const [tile] = Object.values(tiles);
    assert.equal(tile.label, '<img src=x onerror=alert(1)> e0000000');
    assert.equal(tile.note, '<b>Edit</b>');
    assert.equal(tile.meta, '<i>m</i>');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#grid img, #grid b, #grid script, #grid .meta *').length), 0);
    await page.waitForTimeout(300);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('what the agent says of its turns, on the tiles and the timeline', () => {
  let hub;
  before(async () => { hub = await Hub.start({ boardView: 'detail' }); });
  after(async () => { await hub.dispose(); });

  const LIMITED = 'd4000000-0000';
  const HELPED = 'e5000000-0000';

  test('a tile stopped on the usage limit says so; two subagents run from start to stop', TIMEOUT, async () => {
    const limited = (body) => hub.hook({ session_id: LIMITED, cwd: '/work/billing', ...body });
    await limited({ hook_event_name: 'SessionStart', source: 'startup', model: 'claude-opus-4-1' });
    await hub.statusline({ session_id: LIMITED, model: { display_name: 'Sonnet 4.5' }, context_window: { used_percentage: 43 } });
    await limited({ hook_event_name: 'UserPromptSubmit', prompt: 'ship it' });
    await limited({ hook_event_name: 'StopFailure', error: 'rate_limit', error_details: "You've hit your usage limit · resets 3pm" });

    // The hub stamps what it receives, so spans here are short; their words are what is checked.
    const helped = (body) => hub.hook({ session_id: HELPED, cwd: '/work/search', ...body });
    await helped({ hook_event_name: 'UserPromptSubmit', prompt: 'map the callers' });
    await helped({ hook_event_name: 'SubagentStart', agent_id: 'A', agent_type: 'Explore' });
    await helped({ hook_event_name: 'SubagentStart', agent_id: 'B', agent_type: 'Plan' });
    await helped({ hook_event_name: 'PreToolUse', agent_id: 'A', agent_type: 'Explore', tool_name: 'Grep', tool_use_id: 'g1', tool_input: { pattern: 'checkout(' } });
    await helped({ hook_event_name: 'PostToolUse', agent_id: 'A', agent_type: 'Explore', tool_name: 'Grep', tool_use_id: 'g1', tool_input: { pattern: 'checkout(' }, duration_ms: 900 });
    await helped({ hook_event_name: 'SubagentStop', agent_id: 'A', agent_type: 'Explore' });
    await helped({ hook_event_name: 'SubagentStop', agent_id: 'B', agent_type: 'Plan' });
    await helped({ hook_event_name: 'Stop' });

    const page = await browser.newPage(TV);
    await page.goto(hub.url('/classic?pin'));
    const tile = await eventually(() => page.evaluate((id) => {
      const node = [...document.querySelectorAll('#grid .tile')].find((t) => t.dataset.id === id);
      return node && { cls: node.className, state: node.querySelector('.state').textContent,
        stop: node.querySelector('.stop')?.textContent, meta: node.querySelector('.meta').textContent,
        border: getComputedStyle(node).borderLeftColor };
    }, LIMITED), (t) => t?.stop, { what: 'the stopped tile' });
    assert.equal(tile.state, 'stopped');
    assert.equal(tile.stop, 'API stop: usage limit');
    assert.match(tile.cls, /\bidle\b.*\bstopped\b/);
    assert.equal(tile.meta, 'Sonnet 4.5 · 43% context', 'the status line\'s model is newer than SessionStart\'s');
    assert.equal(tile.border, 'rgb(224, 101, 74)');
    await screenshot(page, 'detail-api-stopped-tile');

    await page.goto(hub.url('/classic?pin#session=' + HELPED));
    const shown = await eventually(() => page.evaluate(() => ({
      summary: document.getElementById('tl-summary').textContent,
      items: [...document.querySelectorAll('#tl-items li')].map((li) => li.querySelector('.what')?.textContent),
      bars: [...document.querySelectorAll('#tl-strip rect')].map((r) => r.getAttribute('class')),
    })), (t) => t.items.length === 4, { what: 'the timeline' });
    // Newest first, a subagent's call right under it; the call by its own 0.9 s.
    assert.deepEqual(shown.items.map((t) => t.replace(/ · \d+ s · /, ' · N s · ')), [
      'subagent Plan · N s · finished',
      'subagent Explore · N s · finished',
      'Grep: checkout( · N s · ok',
      'turn · N s · finished',
    ]);
    assert.equal(shown.items[2], 'Grep: checkout( · 1 s · ok');
    assert.equal(shown.bars.filter((c) => c === 'agent').length, 2);
    assert.match(shown.summary, /^1 turn · 1 tool call · 0 failed · 0 s waiting on you/);
    await screenshot(page, 'detail-two-subagents-timeline');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
