// A TV on the network, a Chromium in a network namespace of its own (another machine, joined to
// this one by a virtual Ethernet link): it pairs with the key in its address, stays paired when it
// reloads, and shows how to pair again once the key is replaced. A phone opens both addresses
// `control pair` prints, each landing on the page it names with the key gone from its address. The
// pairing page the tray opens shows the QR code on this machine.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Browser, PHONE, eventually, screenshot, textOf } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';
import { OtherMachine } from './lib/other_machine.mjs';

const TIMEOUT = { timeout: 90000 };

const other = OtherMachine.make();
process.on('exit', () => other.dispose());

describe('a screen on the network', { skip: other.made ? false : `no other machine to test from: ${other.problem}` }, () => {
  let browser;  // on the other machine
  let local;    // on this one
  let hub;
  before(async () => {
    browser = await Browser.launch({ within: other });
    local = await Browser.launch();
    hub = await Hub.start();
  });
  after(async () => {
    await hub?.dispose();
    await browser?.close();
    await local?.close();
    other.dispose();
  });

  // The other machine reaches the hub at this machine's end of their link.
  const onNetwork = (pathAndQuery) => `http://${other.hubAddress}:${hub.port}${pathAndQuery}`;
  // The addresses `control pair` prints name this machine by its own network address, which the
  // other machine reaches through the link instead: the same address with the link's end as host.
  const overTheLink = (printed) => {
    const address = new URL(printed);
    assert.match(address.hostname, /^\d+\.\d+\.\d+\.\d+$/, printed);
    assert.equal(address.port, String(hub.port), printed);
    return onNetwork(address.pathname + address.search);
  };
  const pairing = () => fetch(hub.url('/control/pair'), { headers: { 'x-cc-token': hub.token } })
    .then((r) => r.json())
    .then((facts) => ({ ...facts, glance: overTheLink(facts.glance), detail: overTheLink(facts.detail) }));

  test('pairs with its key, stays paired on reload and is unpaired by a new key', TIMEOUT, async () => {
    const tv = await browser.newPage();
    await tv.goto(onNetwork('/classic'));
    assert.equal(await textOf(tv, 'h1'), 'Pair this screen');
    await screenshot(tv, 'pair-this-screen');

    const { key, detail } = await pairing();
    assert.equal(detail, onNetwork(`/classic?key=${key}&pin`));
    await tv.goto(`${detail}&view=detail`);
    await eventually(() => textOf(tv, '#conn'), (text) => text === 'LIVE', { what: 'the paired detail board' });

    // A reload without the key in the address: the cookie keeps the screen paired.
    await tv.goto(onNetwork('/classic?view=detail&pin'));
    await eventually(() => textOf(tv, '#conn'), (text) => text === 'LIVE', { what: 'the board after a reload' });
    const cookies = await browser.context.cookies(onNetwork('/'));
    const kept = cookies.find((cookie) => cookie.name === 'corvane_screen');
    assert.ok(kept?.httpOnly && kept.sameSite === 'Strict', JSON.stringify(cookies));

    // A new key: the board closes the screen's connection, and the screen shows how to pair again.
    await fetch(hub.url('/control/pair'), { method: 'POST', headers: { 'x-cc-token': hub.token }, body: '{}' });
    await eventually(() => textOf(tv, 'h1').catch(() => null), (text) => text === 'Pair this screen',
      { what: 'the pairing hint after a new key', timeout: 20000 });
    assert.deepEqual(tv.errors, []);
    await tv.close();
  });

  test('a phone opens both printed addresses on what they name, and the key leaves the address', TIMEOUT, async () => {
    const { key, glance, detail } = await pairing();
    assert.equal(glance, onNetwork(`/?key=${key}`));
    await browser.context.clearCookies();
    const phone = await browser.newPage(PHONE);

    // The detail address stays on the detail board although the screens show the glance view.
    await phone.goto(detail);
    await eventually(() => phone.evaluate(() => ({ href: location.href, fleet: document.getElementById('fleet')?.textContent })),
      (seen) => seen.href === onNetwork('/classic?pin') && /working/.test(seen.fleet ?? ''), { what: 'the pinned detail board, without its key' });
    assert.equal(phone.snapshots.at(-1)?.display?.boardView, 'glance');
    assert.equal(await phone.evaluate(() => history.length), 2, 'the key left no entry in the history either');

    // The glance address, on a phone paired afresh; once paired a reload needs no key.
    await browser.context.clearCookies();
    await phone.goto(glance);
    const glanceShown = () => phone.evaluate(() => ({ href: location.href, headline: document.getElementById('headline')?.textContent }));
    await eventually(glanceShown, (seen) => seen.href === onNetwork('/') && seen.headline === 'No sessions running.',
      { what: 'the glance page, without its key' });
    await screenshot(phone, 'pairing-glance-390x844');
    await phone.reload();
    await eventually(glanceShown, (seen) => seen.href === onNetwork('/') && seen.headline === 'No sessions running.',
      { what: 'the glance page after a reload' });
    assert.deepEqual(phone.errors, []);
    await phone.close();
  });

  test('the pairing page shows the address as a QR code on this machine only', TIMEOUT, async () => {
    const page = await local.newPage();
    await page.goto(hub.url('/pair'));
    const printed = await fetch(hub.url('/control/pair'), { headers: { 'x-cc-token': hub.token } }).then((r) => r.json());
    assert.equal(await textOf(page, '#glance'), printed.glance);
    assert.ok(await page.evaluate(() => document.querySelector('.qr svg path')?.getAttribute('d')?.length > 100));
    await screenshot(page, 'pairing-page');
    await page.close();
    const remote = await browser.newPage();
    const fromNetwork = await remote.goto(onNetwork('/pair'));
    assert.equal(fromNetwork.status(), 404);
    await remote.close();
  });
});
