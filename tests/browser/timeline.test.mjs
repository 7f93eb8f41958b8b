// A session's timeline on the detail page, against the real hub: opened from a tile by click,
// Enter or the address, its failing call marked, live while open, closed by Escape and Back, on a
// television and a phone; a subagent's calls under it, tools by friendly names, the strip over
// the session's own span and a long folder shown whole on a tap.
import assert from 'node:assert/strict';
import { appendFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Browser, PHONE, TV, eventually, screenshot, textOf } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';

const TIMEOUT = { timeout: 90000 };
const SHOP = '7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37';
const DOCS = 'c0ffee12-5678-4d00-8000-000000000003';

let browser;
before(async () => { browser = await Browser.launch(); });
after(async () => { await browser.close(); });

// Native bodies as the agent's hooks send them.
async function playShop(hub) {
  const send = (body) => hub.hook({ session_id: SHOP, cwd: '/home/dev/shop-api', ...body });
  await send({ hook_event_name: 'SessionStart', source: 'startup', model: 'claude-opus-4' });
  await send({ hook_event_name: 'UserPromptSubmit', prompt: 'make checkout pass' });
  await send({ hook_event_name: 'PreToolUse', tool_name: 'Read', tool_use_id: 'r1', tool_input: { file_path: '/home/dev/shop-api/src/checkout.ts' } });
  await send({ hook_event_name: 'PostToolUse', tool_name: 'Read', tool_use_id: 'r1', tool_input: { file_path: '/home/dev/shop-api/src/checkout.ts' } });
  await send({ hook_event_name: 'PreToolUse', tool_name: 'Bash', tool_use_id: 'b1', tool_input: { command: 'npm test' } });
  await send({ hook_event_name: 'PostToolUseFailure', tool_name: 'Bash', tool_use_id: 'b1', tool_input: { command: 'npm test' }, error: 'exit code 1\n3 failed' });
  await send({ hook_event_name: 'PreToolUse', tool_name: 'Bash', tool_use_id: 'b2', tool_input: { command: 'echo "<img src=x onerror=alert(1)>"' } });
  await send({ hook_event_name: 'PostToolUse', tool_name: 'Bash', tool_use_id: 'b2', tool_input: { command: 'echo "<img src=x onerror=alert(1)>"' } });
  await send({ hook_event_name: 'PreToolUse', tool_name: 'Edit', tool_use_id: 'e1', tool_input: { file_path: '/home/dev/shop-api/src/checkout.ts' } });
  await send({ hook_event_name: 'PermissionRequest', tool_name: 'Edit', tool_input: { file_path: '/home/dev/shop-api/src/checkout.ts' } });
}

// An hour of one session's work as journal lines, the newest a minute old: five turns of reads,
// tests and edits, a permission prompt that waited, an API error, and a build running now.
function hourOfWork(id, now) {
  const lines = [];
  const at = (body, rx) => lines.push(JSON.stringify({ session_id: id, cwd: '/home/dev/billing-api', _rx: rx, ...body }));
  const tasks = [
    ['Read', { file_path: '/home/dev/billing-api/src/invoice.ts' }, 5, null],
    ['Bash', { command: 'npm test' }, 48, 'exit code 1'],
    ['Edit', { file_path: '/home/dev/billing-api/src/invoice.ts' }, 7, null],
    ['Bash', { command: 'npm test' }, 52, null],
    ['Grep', { pattern: 'taxRate' }, 2, null],
  ];
  let t = now - 3540;
  at({ hook_event_name: 'SessionStart', source: 'startup' }, t);
  for (let turn = 0; turn < 5; turn++) {
    t += 30;
    at({ hook_event_name: 'UserPromptSubmit' }, t);
    tasks.forEach(([tool, input, seconds, error], n) => {
      const call = `c${turn}-${n}`;
      t += 15;
      at({ hook_event_name: 'PreToolUse', tool_name: tool, tool_use_id: call, tool_input: input }, t);
      if (turn === 2 && n === 1) {
        at({ hook_event_name: 'PermissionRequest', tool_name: tool, tool_input: input }, t + 1);
        t += 160;
      }
      if (turn === 3 && n === 2) {
        lines.push(JSON.stringify({ otel_event: 'api_error', session_id: id, _rx: t + 2, error: 'Overloaded', status_code: 529, attempt: 1 }));
        lines.push(JSON.stringify({ otel_event: 'api_request', session_id: id, _rx: t + 30 }));
        t += 30;
      }
      t += seconds;
      at(error && turn % 2 === 0
        ? { hook_event_name: 'PostToolUseFailure', tool_name: tool, tool_use_id: call, tool_input: input, error }
        : { hook_event_name: 'PostToolUse', tool_name: tool, tool_use_id: call, tool_input: input }, t);
    });
    t += 20;
    at({ hook_event_name: 'Stop' }, t);
    t += 300;
  }
  at({ hook_event_name: 'UserPromptSubmit' }, now - 150);
  at({ hook_event_name: 'PreToolUse', tool_name: 'Bash', tool_use_id: 'build', tool_input: { command: 'npm run build' } }, now - 60);
  return lines.join('\n') + '\n';
}

function readTimeline(page) {
  return page.evaluate(() => {
    const overlay = document.getElementById('timeline');
    const box = overlay.getBoundingClientRect();
    return {
      open: !overlay.hidden,
      hash: location.hash,
      title: document.getElementById('tl-title').textContent,
      state: document.getElementById('tl-state').textContent,
      summary: document.getElementById('tl-summary').textContent,
      items: [...document.querySelectorAll('#tl-items li')].map((li) => ({ cls: li.className, text: li.querySelector('.what')?.textContent })),
      bars: [...document.querySelectorAll('#tl-strip rect')].map((r) => r.getAttribute('class')),
      axis: [...document.querySelectorAll('#tl-axis span')].map((s) => s.textContent),
      focused: document.activeElement?.id || document.activeElement?.dataset?.id || null,
      overflows: document.documentElement.scrollWidth > innerWidth,
      width: Math.round(box.width),
    };
  });
}

describe('a session timeline over the detail board', () => {
  let hub;
  before(async () => {
    hub = await Hub.start({ boardView: 'detail' });
    await playShop(hub);
    await hub.hook({ session_id: DOCS, cwd: '/work/docs', hook_event_name: 'SessionStart', source: 'startup' });
  });
  after(async () => { await hub.dispose(); });

  test('a click opens it with the failing call marked; it follows the session live; Escape closes it', TIMEOUT, async () => {
    const page = await browser.newPage(TV);
    await page.goto(hub.url('/classic'));
    await eventually(() => page.evaluate(() => document.querySelectorAll('#grid .tile').length), (n) => n === 2, { what: 'two tiles' });
    await page.click(`#grid .tile[data-id="${SHOP}"]`);
    let shown = await eventually(() => readTimeline(page), (t) => t.open && t.items.length >= 6, { what: 'the timeline' });
    assert.equal(shown.hash, '#session=' + SHOP);
    assert.equal(shown.title, 'shop-api 7f3c2a9e');
    assert.equal(shown.state, 'needs you');
    assert.match(shown.summary, /^1 turn · 4 tool calls · 1 failed · \d+ s waiting on you · since \d\d:\d\d:\d\d · \/home\/dev\/shop-api$/);
    assert.equal(shown.focused, 'tl-close');
    const failed = shown.items.filter((i) => i.cls === 'tool failed');
    assert.equal(failed.length, 1);
    assert.match(failed[0].text, /^Bash: npm test · \d+ s · failed: exit code 1$/);
    // Newest first: the open wait and its call, then the calls before them.
    assert.deepEqual(shown.items.map((i) => i.cls), [
      'wait open', 'tool open', 'tool ok', 'tool failed', 'tool ok', 'turn open', 'session started']);
    assert.ok(shown.items.some((i) => i.text.startsWith('Bash: echo "<img src=x onerror=alert(1)>"')), 'markup stays text');
    assert.ok(shown.bars.includes('tool failed') && shown.bars.includes('wait') && shown.bars.includes('band'));
    assert.equal(shown.axis.at(-1), 'now');
    await screenshot(page, 'timeline-1920x1080');

    // Live: the edit is allowed and runs; the open page learns it from the next snapshot.
    await hub.hook({ session_id: SHOP, hook_event_name: 'PostToolUse', tool_name: 'Edit', tool_use_id: 'e1',
      tool_input: { file_path: '/home/dev/shop-api/src/checkout.ts' } });
    shown = await eventually(() => readTimeline(page), (t) => t.items[0]?.cls === 'wait answered' && t.state === 'working',
      { what: 'the answered wait' });
    assert.match(shown.items[0].text, /^waiting on you: Edit: src\/checkout.ts · \d+ s · answered \(allowed\)$/);
    assert.equal(shown.items[1].cls, 'tool ok');

    await page.keyboard.press('Escape');
    shown = await eventually(() => readTimeline(page), (t) => !t.open, { what: 'closed' });
    assert.equal(shown.hash, '');
    assert.equal(shown.focused, SHOP, 'the focus goes back to its tile');

    // Enter on the focused tile opens it again, and Back closes it.
    await page.keyboard.press('Enter');
    await eventually(() => readTimeline(page), (t) => t.open && t.items.length > 0, { what: 'opened by Enter' });
    await page.goBack();
    await eventually(() => readTimeline(page), (t) => !t.open, { what: 'closed by Back' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('an hour rebuilt from the journal fills the strip', TIMEOUT, async () => {
    const BILLING = 'b111ab1e-0000-4d00-8000-000000000005';
    await hub.stop();
    appendFileSync(path.join(hub.dataHome, 'CorvaneHub', 'events.jsonl'), hourOfWork(BILLING, Date.now() / 1000));
    await hub.run();
    const page = await browser.newPage(TV);
    await page.goto(hub.url('/classic#session=' + BILLING));
    const shown = await eventually(() => readTimeline(page), (t) => t.open && t.items.length > 20, { what: 'the hour' });
    assert.match(shown.summary, /^6 turns · 26 tool calls · 3 failed · 3 min 2\d s waiting on you · /);
    assert.equal(shown.bars.filter((b) => b === 'tool failed').length, 3);
    assert.equal(shown.bars.filter((b) => b === 'band').length, 6);
    assert.ok(shown.bars.includes('api') && shown.bars.includes('tool open'));
    assert.match(shown.items[0].text, /^Bash: npm run build · 1 min( \d+ s)? · open$/);
    await screenshot(page, 'timeline-hour-1920x1080');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a notification\'s link opens it while the screens show the glance view', TIMEOUT, async () => {
    const glance = await Hub.start();
    try {
      await glance.hook({ session_id: SHOP, cwd: '/home/dev/shop-api', hook_event_name: 'UserPromptSubmit' });
      const page = await browser.newPage(TV);
      await page.goto(glance.url('/classic#session=' + SHOP));
      const shown = await eventually(() => readTimeline(page), (t) => t.open && t.items.length === 1, { what: 'the timeline' });
      assert.equal(shown.items[0].cls, 'turn open');
      await eventually(() => page.evaluate(() => document.querySelectorAll('#grid .tile').length), (n) => n === 1, { what: 'the board behind' });
      assert.equal(new URL(page.url()).pathname, '/classic');
      assert.deepEqual(page.errors, []);
      await page.close();
    } finally {
      await glance.dispose();
    }
  });

  test('a subagent\'s calls sit under it, tools go by friendly names, a young session fills the strip', TIMEOUT, async () => {
    const PLAN = 'a9e17000-0000-4d00-8000-000000000006';
    const folder = '/home/dev/' + 'clients/acme-corporation/'.repeat(9) + 'design-sync';
    const send = (body) => hub.hook({ session_id: PLAN, cwd: folder, ...body });
    await send({ hook_event_name: 'UserPromptSubmit', prompt: 'export the frames' });
    const task = { tool_name: 'Agent', tool_use_id: 't1', tool_input: { description: 'Find the frames', subagent_type: 'Explore' } };
    await send({ hook_event_name: 'PreToolUse', ...task });
    for (const [n, pattern] of [[1, 'Frame'], [2, 'export']]) {
      const grep = { agent_id: 'ag1', agent_type: 'Explore', tool_name: 'Grep', tool_use_id: `g${n}`, tool_input: { pattern } };
      await send({ hook_event_name: 'PreToolUse', ...grep });
      await send({ hook_event_name: 'PostToolUse', ...grep });
    }
    await send({ hook_event_name: 'SubagentStop', agent_id: 'ag1', agent_type: 'Explore' });
    await send({ hook_event_name: 'PostToolUse', ...task });
    const figma = { tool_name: 'mcp__figma__export_frame', tool_use_id: 'f1', tool_input: { name: 'Home screen' } };
    await send({ hook_event_name: 'PreToolUse', ...figma });
    await send({ hook_event_name: 'PostToolUse', ...figma });
    const plan = { tool_name: 'ExitPlanMode', tool_use_id: 'p1', tool_input: { plan: 'Export all frames' } };
    await send({ hook_event_name: 'PreToolUse', ...plan });
    await send({ hook_event_name: 'PermissionRequest', ...plan });

    const page = await browser.newPage(PHONE);
    await page.goto(hub.url('/classic#session=' + PLAN));
    const shown = await eventually(() => readTimeline(page), (t) => t.open && t.items.length === 8, { what: 'the timeline' });
    assert.deepEqual(shown.items.map((i) => i.cls),
      ['wait open', 'tool open', 'tool ok', 'subagent finished', 'tool ok sub', 'tool ok sub', 'tool ok', 'turn open'],
      'newest first, the subagent\'s calls right under it');
    const words = shown.items.map((i) => i.text.split(' · ')[0]);
    assert.deepEqual(words, ['waiting on you: plan to approve', 'plan approved', 'Figma: export frame \u2014 Home screen',
      'subagent Explore', 'Grep: export', 'Grep: Frame', 'subagent: Find the frames', 'turn']);
    const tile = await eventually(() => page.evaluate((id) => document.querySelector(`#grid .tile[data-id="${id}"] .note`)?.textContent, PLAN),
      (note) => note !== undefined, { what: 'the tile behind' });
    assert.equal(tile, 'plan to approve');

    // Seconds old: the strip starts at the session's start and has minutes of room to its right.
    const strip = await page.evaluate(() => ({
      firstBar: Math.min(...[...document.querySelectorAll('#tl-strip rect')].map((r) => Number(r.getAttribute('x')))),
      now: document.querySelector('#tl-axis span:last-child').style.left,
      label: document.getElementById('tl-strip').getAttribute('aria-label'),
      lanes: [...document.querySelectorAll('#tl-strip rect.agent')].length,
    }));
    assert.ok(strip.firstBar < 10, `the first bar at ${strip.firstBar} of 1000`);
    assert.ok(parseFloat(strip.now) < 50, `now at ${strip.now}`);
    assert.equal(strip.lanes, 1, 'the subagent has its lane');
    assert.equal(strip.label, 'the session so far');

    // The folder: one line with an ellipsis, whole after a tap.
    const cwd = () => page.evaluate(() => {
      const box = document.getElementById('tl-cwd');
      return { whole: box.classList.contains('whole'), cut: box.scrollWidth > box.clientWidth, height: box.offsetHeight,
        text: box.textContent, overflows: document.documentElement.scrollWidth > innerWidth };
    });
    const before = await cwd();
    assert.equal(before.text, folder);
    assert.deepEqual([before.whole, before.cut, before.overflows], [false, true, false]);
    await page.click('#tl-cwd');
    const after = await cwd();
    assert.deepEqual([after.whole, after.cut, after.overflows], [true, false, false]);
    assert.ok(after.height > 2 * before.height, 'the whole folder takes lines of its own');
    await screenshot(page, 'timeline-subagent-390x844');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the address opens it directly, and it fits a phone', TIMEOUT, async () => {
    const page = await browser.newPage(PHONE);
    await page.goto(hub.url('/classic#session=' + SHOP));
    const shown = await eventually(() => readTimeline(page), (t) => t.open && t.items.length >= 6, { what: 'the timeline' });
    assert.equal(shown.title, 'shop-api 7f3c2a9e');
    assert.equal(shown.overflows, false, 'no sideways scrolling');
    assert.equal(shown.width, PHONE.width);
    assert.ok(shown.items.some((i) => i.cls === 'tool failed'));
    await screenshot(page, 'timeline-390x844');

    await page.goto(hub.url('/classic#session=nobody'));
    await eventually(() => textOf(page, '#tl-summary'), (t) => t === 'The hub keeps no timeline of this session.', { what: 'unknown session' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
