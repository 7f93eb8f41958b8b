// The glance page with a phrased verdict: a scripted local model server answers the hub's
// chat-completions call, and the page shows the phrased headline with the AI badge.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { Browser, eventually, lastSnapshot, textOf } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';

const TIMEOUT = { timeout: 60000 };
const PHRASED_HEADLINE = 'Calm across the fleet.';

// Answers like an OpenAI-compatible server: one model listed, and every chat completion
// phrased for the status the prompt names, so the answer always echoes it.
function startModelServer() {
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      response.setHeader('content-type', 'application/json');
      if (request.method === 'GET' && request.url === '/v1/models') {
        response.end(JSON.stringify({ object: 'list', data: [{ id: 'scripted', object: 'model' }] }));
        return;
      }
      if (request.method === 'POST' && request.url === '/v1/chat/completions') {
        const prompt = JSON.parse(body).messages.find((m) => m.role === 'user').content;
        const status = /^Fleet status: (\w+)/.exec(prompt)[1];
        const answer = { overallStatus: status, headline: PHRASED_HEADLINE, featured: [] };
        response.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(answer) } }] }));
        return;
      }
      response.statusCode = 404;
      response.end('{}');
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let browser;
before(async () => { browser = await Browser.launch(); });
after(async () => { await browser.close(); });

describe('glance page with a phrased verdict', () => {
  let model;
  let hub;
  before(async () => {
    model = await startModelServer();
    hub = await Hub.start({}, { CC_LLM: '1', CC_LLM_URL: `http://127.0.0.1:${model.address().port}/v1` });
  });
  after(async () => {
    await hub.dispose();
    await new Promise((resolve) => model.close(resolve));
  });

  test('shows the phrased headline with the AI badge', TIMEOUT, async () => {
    const page = await browser.newPage();
    await page.goto(hub.url('/'));
    await hub.hook({ session_id: 'p1a2b3c4-0000', hook_event_name: 'UserPromptSubmit', cwd: '/work/payments-api' });
    // Every phrasing gives the same headline, the empty board's too (phrasing is on from the
    // start): wait for the board that has the session.
    await eventually(() => lastSnapshot(page), (s) => s?.sessions?.length === 1 && s.verdict?.source === 'llm',
      { what: 'the phrased snapshot of the board with the session' });
    await eventually(() => textOf(page, '#headline'), (t) => t === PHRASED_HEADLINE, { what: 'the phrased headline' });
    assert.equal(lastSnapshot(page).verdict.source, 'llm');
    // Shown as inline-block (a flex item computes to block); hidden is display none.
    assert.equal(await page.evaluate(() => document.getElementById('ai').style.display), 'inline-block');
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById('ai')).display), 'none');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
