// Answering an agent's prompt from a phone: an agent wired by `wire --answer`, its
// PermissionRequest hook run exactly as the settings file holds it, and a device paired by
// `control pair --answer` answering from the detail page at phone size. The hook prints what the
// person chose; every screen loses the buttons at once; a read-only screen never has them. The
// pairing page the tray opens pairs such a device by its name as well.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Browser, PHONE, eventually, screenshot, textOf } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';

const TIMEOUT = { timeout: 90000 };
const SESSION = 'b0ard0de-5b1d-4e8a-9c0f-2d6b8e4a1c37';
const HUB_BINARY = process.env.CORVANE_HUB_BINARY;
const SUGGESTION = {
  type: 'addRules', rules: [{ toolName: 'Bash', ruleContent: 'npm publish:*' }], behavior: 'allow', destination: 'localSettings',
};

describe('answering from a phone', () => {
  let browser;
  let readOnly;
  let hub;
  let home;
  let deviceKey;
  before(async () => {
    hub = await Hub.start();
    home = mkdtempSync(path.join(tmpdir(), 'corvane-agent-home-'));
    assert.equal(corvane(['wire', '--answer']).status, 0);
    deviceKey = pair('Pixel');
    browser = await Browser.launch();
    readOnly = await Browser.launch();
  });
  after(async () => {
    await browser?.close();
    await readOnly?.close();
    await hub?.dispose();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  const environment = () => ({ PATH: '/usr/bin:/bin', HOME: home, XDG_DATA_HOME: hub.dataHome });
  const corvane = (args) => spawnSync(HUB_BINARY, args, { env: environment(), encoding: 'utf8' });
  const pair = (name) => {
    const paired = corvane(['control', 'pair', '--answer', '--name', name]);
    assert.equal(paired.status, 0, paired.stderr);
    return /\/classic\?device=([0-9a-f]+)&pin/.exec(paired.stdout)[1];
  };
  const settings = () => JSON.parse(readFileSync(path.join(home, '.claude/settings.json'), 'utf8'));

  // The PermissionRequest hook as the agent runs it: its one command through sh -c, the body on
  // standard input; resolves with its exit status and output once it ends.
  function heldHook(body) {
    const [entry] = settings().hooks.PermissionRequest[0].hooks;
    const child = spawn('/bin/sh', ['-c', entry.command], { env: environment() });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stdin.end(JSON.stringify({ session_id: SESSION, cwd: '/home/dev/payments', hook_event_name: 'PermissionRequest', ...body }));
    return new Promise((resolve) => child.once('exit', (status) => resolve({ status, out })));
  }
  const decisionOf = (run) => JSON.parse(run.out).hookSpecificOutput.decision;
  const bash = (command) => ({ tool_name: 'Bash', tool_input: { command, description: 'Publish' }, permission_suggestions: [SUGGESTION] });

  async function answeringPhone() {
    const phone = await browser.newPage(PHONE);
    await phone.goto(hub.url(`/classic?device=${deviceKey}&pin`));
    await eventually(() => textOf(phone, '#conn'), (text) => text === 'LIVE', { what: 'the phone connected' });
    return phone;
  }
  const cards = (page) => page.evaluate(() => document.querySelectorAll('#asks .ask').length);

  test('Allow on the phone is the allow the hook prints, and every screen loses the buttons', TIMEOUT, async () => {
    await hub.hook({ session_id: SESSION, hook_event_name: 'UserPromptSubmit', cwd: '/home/dev/payments' });
    const phone = await answeringPhone();
    const desk = await browser.newPage();
    await desk.goto(hub.url('/classic?pin'));
    const wall = await readOnly.newPage();
    await wall.goto(hub.url('/classic?pin'));
    assert.ok(!phone.url().includes('device='), 'the key leaves the address once connected');

    const command = 'npm publish --access public && git push --tags origin main';
    const held = heldHook(bash(command));
    await eventually(() => textOf(phone, '#asks .ask-subject'), (text) => text === command, { what: 'the whole command' });
    assert.equal(await textOf(phone, '#asks .ask-cwd'), 'in /home/dev/payments');
    await eventually(() => cards(desk), (n) => n === 1, { what: 'the card on the desk too' });
    await eventually(() => wall.snapshots.some((s) => s?.prompts?.length === 1), (seen) => seen, { what: 'the wall saw it' });
    assert.equal(await cards(wall), 0, 'a read-only screen never answers');
    const allow = phone.locator('#asks button', { hasText: /^Allow$/ });
    const box = await allow.boundingBox();
    assert.ok(box.height >= 44, `a large touch target: ${box.height}px`);
    assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'fits the phone');
    await screenshot(phone, 'answering-phone-permission');

    await allow.click();
    const run = await held;
    assert.equal(run.status, 0);
    assert.deepEqual(decisionOf(run), { behavior: 'allow' });
    await eventually(() => textOf(phone, '#asked'), (text) => text?.startsWith('Allowed: '), { what: 'the confirmation' });
    await eventually(() => cards(desk), (n) => n === 0, { what: 'the desk lost the buttons' });
    assert.equal(await cards(phone), 0);
    for (const page of [phone, desk, wall]) assert.deepEqual(page.errors, []);
    await Promise.all([phone.close(), desk.close(), wall.close()]);
  });

  test('Deny with a reason, Allow for this session and a question answered by its button', TIMEOUT, async () => {
    const phone = await answeringPhone();

    let held = heldHook(bash('npm publish --tag next'));
    await eventually(() => cards(phone), (n) => n === 1, { what: 'the prompt' });
    await phone.fill('#asks input', 'not on a Friday');
    await phone.locator('#asks button', { hasText: 'Deny' }).click();
    assert.deepEqual(decisionOf(await held),
      { behavior: 'deny', message: 'Denied from the hub: not on a Friday', interrupt: false });

    held = heldHook(bash('npm publish --dry-run'));
    await eventually(() => cards(phone), (n) => n === 1, { what: 'the next prompt' });
    await phone.locator('#asks button', { hasText: 'Allow for this session' }).click();
    assert.deepEqual(decisionOf(await held).updatedPermissions, [{ ...SUGGESTION, destination: 'session' }]);

    const questions = [{ question: 'Which registry?', header: 'Registry', multiSelect: false,
      options: [{ label: 'npm', description: 'the public one' }, { label: 'GitHub' }] }];
    held = heldHook({ tool_name: 'AskUserQuestion', tool_input: { questions } });
    await eventually(() => textOf(phone, '#asks .ask-q'), (text) => text === 'Which registry?', { what: 'the question' });
    await screenshot(phone, 'answering-phone-question');
    await phone.locator('#asks button', { hasText: 'GitHub' }).click();
    const answered = decisionOf(await held);
    assert.equal(answered.behavior, 'allow');
    assert.deepEqual(answered.updatedInput, { questions, answers: { 'Which registry?': 'GitHub' } });
    assert.deepEqual(phone.errors, []);
    await phone.close();
  });

  test('the pairing page pairs a device to answer by its name, and shows its own code once', TIMEOUT, async () => {
    const page = await browser.newPage();
    await page.goto(hub.url('/pair'));
    const submitted = async () => {
      await Promise.all([page.waitForResponse((r) => r.request().method() === 'POST'), page.click('#pair-answer button')]);
      await page.waitForLoadState();
    };
    await page.fill('#device-name', 'Kitchen tablet');
    await submitted();
    await eventually(() => textOf(page, 'h1').catch(() => null), (text) => text === 'Pair Kitchen tablet to answer',
      { what: 'the device paired' });
    const address = await textOf(page, '#answer-address');
    const key = /\/classic\?device=([0-9a-f]{32})&pin$/.exec(address)?.[1];
    assert.ok(key, address);
    assert.ok(await page.evaluate(() => document.querySelector('.qr svg path')?.getAttribute('d')?.length > 100));
    await screenshot(page, 'pairing-page-answering');
    const asked = await fetch(hub.url('/answer/device'), { headers: { Authorization: `Bearer ${key}` } });
    assert.deepEqual(await asked.json(), { device: 'Kitchen tablet' });
    assert.match(corvane(['control', 'devices']).stdout, /^Kitchen tablet {2}paired /m);

    // A name it cannot take pairs nothing; a page of another site pairs nothing either.
    await page.goto(hub.url('/pair'));
    await page.evaluate(() => document.getElementById('device-name').removeAttribute('pattern'));
    await page.fill('#device-name', '<b>bold</b>');
    await submitted();
    await eventually(() => textOf(page, '#refused').catch(() => null), (text) => /^Nothing paired: a device's name is/.test(text ?? ''),
      { what: 'the name refused' });
    const foreign = await fetch(hub.url('/pair'), { method: 'POST', body: 'name=evil',
      headers: { Origin: 'http://evil.example', 'Content-Type': 'application/x-www-form-urlencoded' } });
    assert.equal(foreign.status, 403);
    assert.doesNotMatch(corvane(['control', 'devices']).stdout, /evil/);
    assert.deepEqual(page.errors, []);
    assert.equal(corvane(['control', 'unpair', 'Kitchen tablet']).status, 0);
    await page.close();
  });

  test('a device unpaired while its page is open loses the buttons at once', TIMEOUT, async () => {
    const phone = await answeringPhone();
    const held = heldHook(bash('npm unpublish'));
    await eventually(() => cards(phone), (n) => n === 1, { what: 'the prompt' });
    assert.equal(corvane(['control', 'unpair', 'Pixel']).status, 0);
    await eventually(() => cards(phone), (n) => n === 0, { what: 'the buttons gone' });
    const refused = await phone.evaluate(async () => {
      const reply = await fetch('/answer', { method: 'POST', body: JSON.stringify({ prompt: 'any', choice: 'allow' }) });
      return reply.status;
    });
    assert.equal(refused, 403, 'its cookie answers no more');
    // The prompt still waits for the terminal: ended at the session's end, with no decision.
    await hub.hook({ session_id: SESSION, hook_event_name: 'SessionEnd', reason: 'other' });
    assert.deepEqual(await held, { status: 0, out: '' });
    deviceKey = pair('Pixel');
    await phone.close();
  });
});
