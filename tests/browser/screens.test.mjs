// Every screen the pages are made for, a television, a laptop, a tablet, and a phone upright and
// on its side, each showing both pages for the five demo worlds and for live boards of 1, 6 and
// 40 sessions, and a session's timeline: nothing sticks out sideways, no two visible texts
// overlap, titles break between words and the headline is in view. One hub serves every world;
// each size keeps one glance and one detail page open throughout.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, eventually, lastSnapshot, screenshot } from './lib/browser.mjs';
import { Hub, otlpBody } from './lib/hub.mjs';
import { layoutFaults, settled } from './lib/layout.mjs';

const TIMEOUT = { timeout: 120000 };
const SIZES = [
  { width: 1920, height: 1080 }, // a television
  { width: 1366, height: 768 }, // a laptop
  { width: 820, height: 1180 }, // a tablet, upright
  { width: 390, height: 844 }, // a phone, upright
  { width: 844, height: 390 }, // a phone on its side
];
const DEMOS = ['healthy', 'watch', 'alert', 'staleFeed', 'quotaPressure'];
const GLANCE = { root: 'body', headline: '#headline', titles: '#headline' };
const BOARD = { root: '#wrap', headline: 'h1', titles: '#grid .tile .label' };
const TIMELINE = { root: '#timeline', headline: '#tl-title', titles: '#tl-title' };

const sessionId = (n) => `${(0x5e550000 + n).toString(16)}-0000-4000-8000-${String(n).padStart(12, '0')}`;
// A working folder near the 256 bytes the hub keeps, under a short project name.
const DEEP_FOLDER = '/home/dev/' + 'clients/acme-corporation/'.repeat(9) + 'billing-service';
// A project folder whose name is one word of 250 bytes.
const LONG_NAME = '/srv/' + 'monorepo_packages_'.repeat(14);

// Sessions of six kinds, in turn, as the agent's hooks, exporter and status line report them.
const KINDS = [
  // a subagent's calls, a failed test run, then a tool server's call under way, tokens and cost
  async (send, hub, id) => {
    await send({ hook_event_name: 'SessionStart', source: 'startup', model: 'claude-opus-4', cwd: DEEP_FOLDER });
    await send({ hook_event_name: 'UserPromptSubmit', prompt: 'reconcile the invoices' });
    await send({ hook_event_name: 'PreToolUse', tool_name: 'Bash', tool_use_id: 'b1', tool_input: { command: 'npm test' } });
    await send({ hook_event_name: 'PostToolUseFailure', tool_name: 'Bash', tool_use_id: 'b1', tool_input: { command: 'npm test' }, error: 'exit code 1' });
    const task = { tool_name: 'Task', tool_use_id: 't1', tool_input: { description: 'Find the rounding', subagent_type: 'Explore' } };
    await send({ hook_event_name: 'PreToolUse', ...task });
    const grep = { agent_id: 'ag1', agent_type: 'Explore', tool_name: 'Grep', tool_use_id: 'g1', tool_input: { pattern: 'roundHalf' } };
    await send({ hook_event_name: 'PreToolUse', ...grep });
    await send({ hook_event_name: 'PostToolUse', ...grep });
    await send({ hook_event_name: 'SubagentStop', agent_id: 'ag1', agent_type: 'Explore' });
    await send({ hook_event_name: 'PostToolUse', ...task });
    await send({ hook_event_name: 'PreToolUse', tool_name: 'mcp__figma__export_frame', tool_use_id: 'f1', tool_input: { name: 'Invoice screen' } });
    await hub.metrics(otlpBody(id, { output: 48200, costUSD: 1.37 }));
  },
  // blocked on a long command
  async (send) => {
    await send({ hook_event_name: 'UserPromptSubmit', cwd: '/work/infra-terraform', prompt: 'apply' });
    const bash = { tool_name: 'Bash', tool_use_id: 'b1',
      tool_input: { command: 'terraform apply -auto-approve -var-file=environments/production-eu-west-1.tfvars -parallelism=20' } };
    await send({ hook_event_name: 'PreToolUse', ...bash });
    await send({ hook_event_name: 'PermissionRequest', ...bash });
  },
  // failing call after call
  async (send) => {
    await send({ hook_event_name: 'UserPromptSubmit', cwd: '/work/web-frontend', prompt: 'make e2e pass' });
    for (let k = 0; k < 4; k++) {
      const bash = { tool_name: 'Bash', tool_use_id: `e${k}`, tool_input: { command: 'npm run e2e -- --project=chromium' } };
      await send({ hook_event_name: 'PreToolUse', ...bash });
      await send({ hook_event_name: 'PostToolUseFailure', ...bash, error: 'exit code 1' });
    }
  },
  // a plan to approve
  async (send) => {
    await send({ hook_event_name: 'UserPromptSubmit', cwd: '/work/docs-site', permission_mode: 'plan', prompt: 'plan the move' });
    const plan = { tool_name: 'ExitPlanMode', tool_use_id: 'p1', tool_input: { plan: 'Move the guides' } };
    await send({ hook_event_name: 'PreToolUse', ...plan });
    await send({ hook_event_name: 'PermissionRequest', ...plan });
  },
  // idle, in a folder with a very long name
  async (send) => {
    await send({ hook_event_name: 'SessionStart', source: 'startup', cwd: LONG_NAME, model: 'claude-haiku' });
    await send({ hook_event_name: 'UserPromptSubmit', prompt: 'tidy' });
    await send({ hook_event_name: 'Stop' });
  },
  // working through the agent's own tools
  async (send, hub, id) => {
    await send({ hook_event_name: 'UserPromptSubmit', cwd: '/work/api-server', prompt: 'add paging' });
    await send({ hook_event_name: 'PreToolUse', tool_name: 'TodoWrite', tool_use_id: 'w1', tool_input: { todos: [] } });
    await send({ hook_event_name: 'PostToolUse', tool_name: 'TodoWrite', tool_use_id: 'w1', tool_input: { todos: [] } });
    await send({ hook_event_name: 'PreToolUse', tool_name: 'WebFetch', tool_use_id: 'u1', tool_input: { url: 'https://example.com/docs/pagination' } });
    await hub.metrics(otlpBody(id, { output: 9100 }));
  },
];

async function addSessions(hub, from, to) {
  for (let n = from; n < to; n++) {
    const id = sessionId(n);
    const send = (body) => hub.hook({ session_id: id, ...body });
    await KINDS[n % KINDS.length](send, hub, id);
  }
}

const sizeName = ({ width, height }) => `${width}x${height}`;

describe('both pages on every screen they are made for', () => {
  let browser;
  let hub;
  const screens = [];
  let previous = null;

  before(async () => {
    browser = await Browser.launch();
    hub = await Hub.start();
    const now = Date.now() / 1000;
    await hub.statusline({ session_id: sessionId(0), rate_limits: {
      five_hour: { used_percentage: 64, resets_at: now + 2 * 3600 },
      seven_day: { used_percentage: 83, resets_at: now + 3 * 86400 },
    } });
    // Pinned, so that each stays on its page whatever the hub's view.
    for (const size of SIZES) {
      const glance = await browser.newPage(size);
      const detail = await browser.newPage(size);
      await glance.goto(hub.url('/?pin'));
      await detail.goto(hub.url('/classic?pin'));
      screens.push({ size, glance, detail });
    }
  });
  after(async () => {
    for (const { glance, detail } of screens) {
      await glance.close();
      await detail.close();
    }
    await hub?.dispose();
    await browser?.close();
  });

  // What a snapshot shows, to tell one world from the next.
  const worldOf = (snapshot) => JSON.stringify([snapshot?.verdict, (snapshot?.sessions ?? []).map((s) => [s.id, s.label, s.state]), snapshot?.quota?.five_hour?.pct]);

  // Both pages of every size have drawn a snapshot of the new world (one other than the last
  // world's, with `count` live sessions when given), and their fades are over.
  async function everyScreenShows(what, count) {
    for (const { glance, detail } of screens) {
      for (const page of [glance, detail]) {
        await eventually(async () => {
          const snapshot = lastSnapshot(page);
          const live = (snapshot?.sessions ?? []).filter((s) => s.state !== 'gone').map((s) => s.id);
          if (!snapshot || worldOf(snapshot) === previous || (count !== undefined && live.length !== count)) return false;
          return page.evaluate(({ live, all, headline }) => {
            if (location.pathname === '/') {
              return document.getElementById('headline').textContent === headline
                && document.getElementById('band').children.length === all;
            }
            const tiles = [...document.querySelectorAll('#grid .tile')].map((t) => t.dataset.id);
            return tiles.length === live.length && tiles.every((id) => live.includes(id));
          }, { live, all: snapshot.sessions.length, headline: snapshot.verdict?.headline ?? '' });
        }, (ready) => ready === true, { what: `${what} on ${page.url()} at ${sizeName(page.viewportSize())}`, timeout: 20000 });
      }
    }
    previous = worldOf(lastSnapshot(screens[0].glance));
    for (const { glance, detail } of screens) {
      for (const page of [glance, detail]) await eventually(() => settled(page), (done) => done, { what: 'the fades to end' });
    }
  }

  async function checkEveryScreen(world) {
    const faults = [];
    for (const { size, glance, detail } of screens) {
      for (const [page, name, where] of [[glance, 'glance', GLANCE], [detail, 'detail', BOARD]]) {
        // A phone's board scrolls (to a tile that took the focus back from its timeline, say).
        await page.evaluate(() => window.scrollTo(0, 0));
        for (const fault of await layoutFaults(page, where)) faults.push(`${name} ${sizeName(size)}: ${fault}`);
        await screenshot(page, `screens-${world}-${name}-${sizeName(size)}`);
        assert.deepEqual(page.errors, []);
      }
    }
    assert.deepEqual(faults, [], `${world}:\n${faults.join('\n')}`);
  }

  for (const [count, from] of [[1, 0], [6, 1], [40, 6]]) {
    test(`a live board of ${count}`, TIMEOUT, async () => {
      await addSessions(hub, from, count);
      await everyScreenShows(`${count} sessions`, count);
      await checkEveryScreen(`live${count}`);
    });

    if (count === 6) {
      test('a session\'s timeline, with its subagent and its long folder', TIMEOUT, async () => {
        const faults = [];
        for (const { size, detail } of screens) {
          await detail.evaluate((id) => { location.hash = 'session=' + encodeURIComponent(id); }, sessionId(0));
          await eventually(() => detail.evaluate(() => !document.getElementById('timeline').hidden
            && document.querySelectorAll('#tl-items li.sub').length > 0 && document.getElementById('tl-cwd') !== null),
          (open) => open, { what: `the timeline at ${sizeName(size)}` });
          await eventually(() => settled(detail), (done) => done, { what: 'the fades to end' });
          for (const fault of await layoutFaults(detail, TIMELINE)) faults.push(`timeline ${sizeName(size)}: ${fault}`);
          await screenshot(detail, `screens-timeline-${sizeName(size)}`);
          await detail.evaluate(() => { history.back(); });
          await eventually(() => detail.evaluate(() => document.getElementById('timeline').hidden), (hidden) => hidden,
            { what: 'the timeline closed' });
          assert.deepEqual(detail.errors, []);
        }
        assert.deepEqual(faults, [], faults.join('\n'));
      });
    }
  }

  for (const demo of DEMOS) {
    test(`the ${demo} demo`, TIMEOUT, async () => {
      await hub.control({ demo });
      await everyScreenShows(`the ${demo} demo`);
      await checkEveryScreen(`demo-${demo}`);
    });
  }
});
