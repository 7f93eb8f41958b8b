// Which page a screen shows (the view switch, pin and the hub's board view), losing and finding
// the hub again, and the page texts as the hub serves them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { Browser, ESCALATION_MS, eventually, textOf } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';

const TIMEOUT = { timeout: 60000 };
// The pages as the build assembles them (the sources leave out their shared script).
const PAGES = process.env.CORVANE_PAGES_DIR
  || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/corvane_hub/pages');

let browser;
before(async () => { browser = await Browser.launch(); });
after(async () => { await browser.close(); });

// Opens `address` and waits until the page that finally stays has rendered a snapshot, then a
// little longer, so that a redirect that should not happen would have happened.
async function settle(hub, address) {
  const page = await browser.newPage();
  const visited = [];
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame()) visited.push(frame.url().slice(hub.url('').length));
  });
  await page.goto(hub.url(address));
  await eventually(() => page.evaluate(() => ({
    glance: location.pathname === '/' && !/…$/.test(document.getElementById('headline')?.textContent ?? ''),
    detail: location.pathname === '/classic' && document.getElementById('conn')?.textContent === 'LIVE'
      && !document.querySelector('#grid .empty')?.textContent.startsWith('No sessions yet'),
  })).catch(() => ({})), (s) => s.glance || s.detail, { what: `a rendered page from ${address}` });
  await page.waitForTimeout(800);
  const where = page.url().slice(hub.url('').length);
  const errors = page.errors;
  await page.close();
  return { where, visited, errors };
}

describe('views when the hub shows the glance board', () => {
  let hub;
  before(async () => { hub = await Hub.start(); });
  after(async () => { await hub.dispose(); });

  const cases = [
    { open: '/', stays: '/' },
    { open: '/?view=glance', stays: '/?view=glance' },
    { open: '/?view=wall', stays: '/?view=wall', why: 'an unknown view is ignored' },
    { open: '/?view=detail&pin', stays: '/classic?view=detail&pin', why: 'the lasting kiosk address of a detail screen' },
    { open: '/classic?pin', stays: '/classic?pin', why: 'a pinned page ignores the board view' },
    { open: '/classic?view=glance&pin', stays: '/?view=glance&pin' },
    { open: '/classic', stays: '/', why: 'the hub decides for unpinned screens' },
    { open: '/classic?x=1', stays: '/?x=1', why: 'the rest of the query goes along' },
    { open: '/?view=detail', stays: '/', why: 'switched at load, then the hub decides, once' },
  ];
  for (const c of cases) {
    test(`${c.open} ends at ${c.stays}${c.why ? ` (${c.why})` : ''}`, TIMEOUT, async () => {
      const { where, visited, errors } = await settle(hub, c.open);
      assert.equal(where, c.stays);
      assert.ok(visited.length <= 3, `no back-and-forth: ${visited.join(' -> ')}`);
      assert.deepEqual(errors, []);
    });
  }
});

describe('views when the hub shows the detail board', () => {
  let hub;
  before(async () => { hub = await Hub.start({ boardView: 'detail' }); });
  after(async () => { await hub.dispose(); });

  const cases = [
    { open: '/', stays: '/classic' },
    { open: '/?x=1', stays: '/classic?x=1' },
    { open: '/?pin', stays: '/?pin' },
    { open: '/classic', stays: '/classic' },
    { open: '/classic?view=glance&pin', stays: '/?view=glance&pin' },
    { open: '/classic?view=glance', stays: '/classic' },
  ];
  for (const c of cases) {
    test(`${c.open} ends at ${c.stays}`, TIMEOUT, async () => {
      const { where, visited, errors } = await settle(hub, c.open);
      assert.equal(where, c.stays);
      assert.ok(visited.length <= 3, `no back-and-forth: ${visited.join(' -> ')}`);
      assert.deepEqual(errors, []);
    });
  }
});

describe('views set through the hub\'s control', () => {
  let hub;
  before(async () => { hub = await Hub.start(); });
  after(async () => { await hub.dispose(); });

  test('flip every unpinned screen and leave pinned ones', TIMEOUT, async () => {
    const unpinned = await browser.newPage();
    const pinned = await browser.newPage();
    await unpinned.goto(hub.url('/'));
    await pinned.goto(hub.url('/?view=glance&pin'));
    const where = async (page) => page.url().slice(hub.url('').length);
    await eventually(() => textOf(unpinned, '#headline'), (t) => t && !t.endsWith('…'), { what: 'a rendered glance page' });

    assert.equal((await hub.control({ view: 'detail' })).view, 'detail');
    await eventually(() => where(unpinned), (w) => w === '/classic', { what: 'the unpinned screen on the detail page' });
    assert.equal((await hub.control({ view: 'glance' })).view, 'glance');
    await eventually(() => where(unpinned), (w) => w === '/', { what: 'the unpinned screen back on the glance page' });
    assert.equal(await where(pinned), '/?view=glance&pin');
    assert.deepEqual([...unpinned.errors, ...pinned.errors], []);
    await unpinned.close();
    await pinned.close();
  });
});

describe('losing the hub', () => {
  let hub;
  before(async () => { hub = await Hub.start(); });
  after(async () => { await hub.dispose(); });

  test('both pages say they are reconnecting, and recover when the hub returns', TIMEOUT, async () => {
    const id = 'a0000000-1';
    await hub.hook({ session_id: id, hook_event_name: 'UserPromptSubmit', cwd: '/work/api', tools: { calls: 0, errors: 0 } });
    await hub.hook({ session_id: id, hook_event_name: 'PostToolUse', tools: { calls: 3, errors: 3 } });
    const glance = await browser.newPage();
    const detail = await browser.newPage();
    await glance.goto(hub.url('/'));
    await detail.goto(hub.url('/classic?pin'));
    // The hub's clock carries the board over to watch once the failing has held.
    await eventually(() => glance.evaluate(() => document.body.className), (c) => c === 'watch',
      { timeout: ESCALATION_MS, what: 'watch' });
    await eventually(() => textOf(detail, '#conn'), (t) => t === 'LIVE', { what: 'live badge' });

    await hub.stop();
    await eventually(() => glance.evaluate(() => [document.getElementById('headline').textContent, document.body.className]),
      (s) => s[0] === 'Reconnecting…' && s[1] === '', { what: 'glance reconnecting' });
    await eventually(() => detail.evaluate(() => [document.getElementById('conn').textContent, document.getElementById('conn').className]),
      (s) => s[0] === 'RECONNECTING…' && s[1] === 'down', { what: 'detail reconnecting' });
    assert.equal(await detail.evaluate(() => getComputedStyle(document.getElementById('conn')).color), 'rgb(224, 165, 46)');
    await glance.waitForTimeout(2500); // a failed attempt or two, each ending the same way
    assert.equal(await textOf(glance, '#headline'), 'Reconnecting…');

    await hub.run(); // same port, same folder: the journal brings the session back
    await eventually(() => textOf(glance, '#headline'), (t) => t === 'api keeps failing.' || !t.endsWith('…'),
      { what: 'glance back', timeout: 10000 });
    await eventually(() => detail.evaluate(() => [document.getElementById('conn').textContent, document.getElementById('conn').className]),
      (s) => s[0] === 'LIVE' && s[1] === '', { what: 'detail back', timeout: 10000 });
    assert.equal(await detail.evaluate(() => document.querySelectorAll('#grid .tile').length), 1);
    assert.deepEqual([...glance.errors, ...detail.errors], []);
    await glance.close();
    await detail.close();
  });
});

describe('what screens send', () => {
  let hub;
  before(async () => { hub = await Hub.start(); });
  after(async () => { await hub.dispose(); });

  // Listens on the socket between page and hub; the page's timers run on a fake clock.
  async function sentWithin(address, ms) {
    const page = await browser.newPage();
    const sent = [];
    await page.clock.install();
    await page.routeWebSocket(/\/ws$/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        sent.push(message);
        server.send(message);
      });
    });
    await page.goto(hub.url(address));
    await eventually(() => page.evaluate(() => document.getElementById('conn')?.textContent === 'LIVE'
      || !/…$/.test(document.getElementById('headline')?.textContent ?? '…')), (live) => live, { what: 'a live page' });
    await page.clock.runFor(ms);
    const errors = page.errors;
    await page.close();
    return { sent, errors };
  }

  test('the detail page says "ping" every 25 seconds', TIMEOUT, async () => {
    const { sent, errors } = await sentWithin('/classic?pin', 80000);
    assert.deepEqual(sent, ['ping', 'ping', 'ping']);
    assert.deepEqual(errors, []);
  });

  test('the detail page moves ages and countdowns on while no snapshot arrives', TIMEOUT, async () => {
    await hub.hook({ session_id: 'a0000000-1', hook_event_name: 'SessionStart', cwd: '/work/api' });
    await hub.statusline({ rate_limits: { five_hour: { used_percentage: 10, resets_at: Date.now() / 1000 + 3600 + 90 } } });
    const page = await browser.newPage();
    await page.clock.install();
    await page.goto(hub.url('/classic?pin'));
    const read = () => page.evaluate(() => [document.querySelector('.tile .ago')?.textContent, document.querySelector('#quota .qrst')?.textContent]);
    const [ago, reset] = await eventually(read, ([a, r]) => a && r, { what: 'a tile and a countdown' });
    assert.match(ago, /^idle for \d+s · last event \d+s ago$/);
    assert.match(reset, /^1h0[01]m$/);
    await page.clock.runFor(30000);
    const [laterAgo, laterReset] = await read();
    assert.match(laterAgo, /^idle for (29|3\d)s · last event (29|3\d)s ago$/, 'the 15-second re-render');
    assert.equal(laterReset, '1h00m', 'the 30-second countdown refresh');
    await page.close();
  });

  test('the glance page sends nothing', TIMEOUT, async () => {
    const { sent, errors } = await sentWithin('/', 80000);
    assert.deepEqual(sent, []);
    assert.deepEqual(errors, []);
  });
});

describe('the pages as served', () => {
  let hub;
  before(async () => { hub = await Hub.start(); });
  after(async () => { await hub.dispose(); });

  const iconOf = (html) => html.match(/<link rel="icon" type="image\/png" href="data:image\/png;base64,([^"]+)">/)?.[1];

  test('the glance page carries the build tag; the detail page is served as written', TIMEOUT, async () => {
    const glance = await (await fetch(hub.url('/'))).text();
    const detail = await (await fetch(hub.url('/classic'))).text();
    assert.equal(glance, readFileSync(path.join(PAGES, 'glance.html'), 'utf8').replaceAll('CLIENT_BUILD', 'web5'));
    assert.ok(!glance.includes('CLIENT_BUILD'));
    assert.equal(detail, readFileSync(path.join(PAGES, 'detail.html'), 'utf8'));
  });

  test('both pages share one 32×32 RGBA icon', TIMEOUT, async () => {
    const glance = readFileSync(path.join(PAGES, 'glance.html'), 'utf8');
    const detail = readFileSync(path.join(PAGES, 'detail.html'), 'utf8');
    assert.ok(iconOf(glance), 'the glance page has an icon');
    assert.equal(iconOf(glance), iconOf(detail));
    const png = Buffer.from(iconOf(glance), 'base64');
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(png.toString('latin1', 12, 16), 'IHDR');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [32, 32, 8, 6]);
    const page = await browser.newPage();
    await page.goto(hub.url('/'));
    const drawn = await page.evaluate(async () => {
      const img = new Image();
      img.src = document.querySelector('link[rel=icon]').href;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(drawn, [32, 32]);
    await page.close();
  });
});
