// A TV on the network, as Chromium sees the hub through this machine's network address: it pairs
// with the key in its address, stays paired when it reloads, and shows how to pair again once the
// key is replaced. A phone opens both addresses `control pair` prints, each landing on the page it
// names with the key gone from its address. The pairing page the tray opens shows the QR code on
// this machine.
import assert from 'node:assert/strict';
import { networkInterfaces } from 'node:os';
import { after, before, describe, test } from 'node:test';
import { Browser, PHONE, eventually, screenshot, textOf } from './lib/browser.mjs';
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
