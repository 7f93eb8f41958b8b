// The wire between the hub and a real browser: Chromium offers permessage-deflate and the hub takes
// it, and a relay in between counts what a snapshot of a busy board costs on the wire.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { Browser, eventually } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';

const TIMEOUT = { timeout: 180000 };
const SESSIONS = 50;
const QUOTA_ROWS = 2400;

let browser;
let hub;
before(async () => {
  browser = await Browser.launch();
  hub = await Hub.start();
});
after(async () => {
  await browser.close();
  await hub.dispose();
});

// A TCP relay on a free loopback port in front of `port`, counting the bytes that come back.
function relay(port) {
  let fromHub = 0;
  const sockets = new Set();
  const server = net.createServer((browserSide) => {
    const hubSide = net.connect(port, '127.0.0.1');
    for (const socket of [browserSide, hubSide]) {
      sockets.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => { browserSide.destroy(); hubSide.destroy(); });
    }
    hubSide.on('data', (chunk) => { fromHub += chunk.length; });
    browserSide.pipe(hubSide);
    hubSide.pipe(browserSide);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    bytesFromHub: () => fromHub,
    close: () => {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  })));
}

function toolBody(session, sequence) {
  return {
    session_id: `7f3c2a9e-5b1d-4e8a-9c0f-${String(session).padStart(12, '0')}`,
    cwd: `/home/dev/project-${session}`,
    hook_event_name: 'PreToolUse',
    tool_name: 'Bash',
    tool_input: { command: 'npm test -- checkout' },
    tool_use_id: `toolu_${sequence}`,
  };
}

// A long day of status lines: both quota windows, slowly climbing in tenths of a per cent, as the
// server bench fills them.
const tenths = (value) => Math.round(value * 10) / 10;
async function fillQuota() {
  const resets = Math.floor(Date.now() / 1000) + 3 * 3600;
  for (let i = 0; i < QUOTA_ROWS; i += 1) {
    await hub.statusline({
      session_id: toolBody(i % SESSIONS, 0).session_id,
      rate_limits: {
        five_hour: { used_percentage: tenths(20 + (60 * i) / QUOTA_ROWS), resets_at: resets },
        seven_day: { used_percentage: tenths(10 + (30 * i) / QUOTA_ROWS), resets_at: resets + 4 * 86400 },
      },
    });
  }
}

test('a Chromium screen gets its snapshots deflated, a fraction of their size on the wire', TIMEOUT, async () => {
  for (let i = 0; i < SESSIONS; i += 1) await hub.hook(toolBody(i, 0));
  await fillQuota();
  const wire = await relay(hub.port);
  try {
    const page = await browser.newPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    let extensions = null;
    cdp.on('Network.webSocketHandshakeResponseReceived', ({ response }) => {
      for (const [name, value] of Object.entries(response.headers)) {
        if (name.toLowerCase() === 'sec-websocket-extensions') extensions = value;
      }
    });
    await page.goto(`http://127.0.0.1:${wire.port}/classic?pin`);
    await eventually(() => page.snapshots.length, (n) => n >= 1, { what: 'the first snapshot' });
    assert.match(extensions ?? '', /permessage-deflate/);

    // One event at a time, each its own frame: the bytes the relay passed for it.
    const samples = [];
    for (let i = 1; i <= 5; i += 1) {
      await page.waitForTimeout(200);  // past the pace, so the frame carries this event alone
      const before = { bytes: wire.bytesFromHub(), frames: page.snapshots.length };
      await hub.hook(toolBody(i % SESSIONS, i));
      await eventually(() => page.snapshots.length, (n) => n > before.frames, { what: `frame ${i}` });
      const text = JSON.stringify(page.snapshots[page.snapshots.length - 1]);
      samples.push({ wire: wire.bytesFromHub() - before.bytes, text: text.length });
    }
    const mean = (key) => Math.round(samples.reduce((sum, s) => sum + s[key], 0) / samples.length);
    console.log(`bytes per frame: ${mean('wire')} on the wire for ${mean('text')} of snapshot text`
      + ` (${SESSIONS} sessions, ${QUOTA_ROWS} status lines of quota)`);
    assert.equal(page.snapshots[page.snapshots.length - 1].sessions.length, SESSIONS);
    assert.ok(mean('wire') * 3 < mean('text'), `deflated frames: ${JSON.stringify(samples)}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    wire.close();
  }
});
