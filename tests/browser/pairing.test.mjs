// A TV on the network, as Chromium sees the hub through this machine's network address: it pairs
// with the key in its address, stays paired when it reloads, and shows how to pair again once the
// key is replaced. The pairing page the tray opens shows the QR code on this machine.
import assert from 'node:assert/strict';
import { networkInterfaces } from 'node:os';
import { after, before, describe, test } from 'node:test';
import { Browser, eventually, screenshot, textOf } from './lib/browser.mjs';
import { Hub } from './lib/hub.mjs';

const TIMEOUT = { timeout: 90000 };

// The first IPv4 address of an interface that is not loopback, as the hub's own banner picks it.
function networkAddress() {
  for (const addresses of Object.values(networkInterfaces())) {
    for (const address of addresses ?? []) {
      if (address.family === 'IPv4' && !address.internal && !address.address.startsWith('127.')) return address.address;
    }
  }
  return null;
}

const lan = networkAddress();

describe('a screen on the network', { skip: lan ? false : 'this machine has no network address besides loopback' }, () => {
  let browser;
  let hub;
  before(async () => {
    browser = await Browser.launch();
    hub = await Hub.start();
  });
  after(async () => {
    await hub?.dispose();
    await browser?.close();
  });

  const onNetwork = (pathAndQuery) => `http://${lan}:${hub.port}${pathAndQuery}`;
  const pairing = () => fetch(hub.url('/control/pair'), { headers: { 'x-cc-token': hub.token } }).then((r) => r.json());

  test('pairs with its key, stays paired on reload and is unpaired by a new key', TIMEOUT, async () => {
    const tv = await browser.newPage();
    await tv.goto(onNetwork('/classic'));
    assert.equal(await textOf(tv, 'h1'), 'Pair this screen');
    await screenshot(tv, 'pair-this-screen');

    const { key, detail } = await pairing();
    assert.equal(detail, onNetwork(`/classic?key=${key}`));
    await tv.goto(`${detail}&view=detail&pin`);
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

  test('the pairing page shows the address as a QR code on this machine only', TIMEOUT, async () => {
    const page = await browser.newPage();
    await page.goto(hub.url('/pair'));
    const { glance } = await pairing();
    assert.equal(await textOf(page, '#glance'), glance);
    assert.ok(await page.evaluate(() => document.querySelector('.qr svg path')?.getAttribute('d')?.length > 100));
    await screenshot(page, 'pairing-page');
    const fromNetwork = await fetch(onNetwork('/pair'));
    assert.equal(fromNetwork.status, 404);
    await page.close();
  });
});
