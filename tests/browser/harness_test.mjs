// SPDX-License-Identifier: GPL-3.0-or-later
// The harness itself, on a page of its own, in the browser ZK_BROWSER names: started headless, a
// page opened over HTTP, keys typed, a finger's taps (touch events where the browser has them),
// the rows and the live region read back, a screenshot at a tablet's size as the page stands, a
// second tab opened and closed, a touch screen shown to pages.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {after, before, test} from 'node:test';
import {launch, waitFor} from './harness.mjs';

// This folder (import.meta.dirname is newer than Debian's Node.js).
const here = path.dirname(fileURLToPath(import.meta.url));

const name = process.env.ZK_BROWSER;
const shots = process.env.ZK_SCREENSHOTS || fs.mkdtempSync('/tmp/zk-shots-');
let server;
let base;
let browser;
let pictureAtStart;

function serveFixture() {
  const files = {'/': 'index.html', '/fixture.js': 'fixture.js'};
  const types = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8'};
  server = http.createServer((request, response) => {
    const file = files[request.url];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': types[path.extname(file)]});
    response.end(fs.readFileSync(path.join(here, 'fixture', file)));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    base = `http://127.0.0.1:${server.address().port}/`;
    resolve();
  }));
}

const rows = `[...document.querySelectorAll('#screen [role=listitem]')]
  .map((row) => row.textContent)`;

before(async () => {
  await serveFixture();
  browser = await launch(name);
});
after(async () => {
  await browser?.close();
  server?.close();
});

test('keys typed at a tablet size and read back from its rows and live region', async () => {
  await browser.setViewport(768, 1024);
  await browser.open(base);
  await waitFor(browser, `return ${rows}.includes('Prüfseite bereit')`, 'the page');
  assert.deepEqual(await browser.evaluate('return [innerWidth, innerHeight]'), [768, 1024]);
  pictureAtStart = path.join(shots, `fixture-${name}-start.png`);
  await browser.screenshot(pictureAtStart);
  await browser.click('#screen');
  await browser.type('42\b3\n9\x1b5\n');
  await waitFor(browser, `return ${rows}.join('|') === 'Prüfseite bereit|43|5|'`,
    'the lines typed', {describe: `return ${rows}.join('|')`});
  assert.equal(await browser.evaluate('return seen.bytes'), '42\x7f3\r9\x1b5\r');
  assert.equal(await browser.evaluate(`return document.getElementById('live').textContent`),
    'Zeile: 5');
});

test('taps on the keypad send their keys, as touch events where the browser has them', async () => {
  for (const key of ['7', '0', 'back', '8', 'enter']) await browser.tap(`#key-${key}`);
  await waitFor(browser, `return ${rows}.includes('78')`, 'the line tapped',
    {describe: `return ${rows}.join('|')`});
  assert.equal(await browser.evaluate('return seen.bytes.slice(-5)'), '70\x7f8\r');
  const pointers = await browser.evaluate('return seen.pointers');
  assert.deepEqual(pointers, Array(5).fill({type: browser.touchEvents ? 'touch' : 'mouse',
    trusted: true}));
  const touches = await browser.evaluate('return seen.touches');
  const expected = [{type: 'touchstart', trusted: true, count: 1},
    {type: 'touchend', trusted: true, count: 0}];
  assert.deepEqual(touches, browser.touchEvents ? Array(5).fill(expected).flat() : []);
  // The keys' pointerdown kept the focus in the field that takes the keyboard's keys.
  assert.equal(await browser.evaluate('return document.activeElement.id'), 'keys');
});

test('a screenshot is a picture of the viewport as it stands now', async () => {
  const file = path.join(shots, `fixture-${name}.png`);
  await browser.screenshot(file);
  const png = fs.readFileSync(file);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  // The width and height stand in the header; a device pixel ratio of 1 here.
  assert.equal(png.readUInt32BE(16), 768);
  assert.equal(png.readUInt32BE(20), 1024);
  // Not the frame drawn when the page came, before the lines typed and tapped.
  assert.ok(!png.equals(fs.readFileSync(pictureAtStart)));
});

test('a second tab opens its own page, and closing it leaves the first', async () => {
  const first = await browser.currentTab();
  const second = await browser.newTab(base);
  await waitFor(browser, `return ${rows}.join('|') === 'Prüfseite bereit|'`, 'the second page');
  await browser.closeTab(second);
  await browser.switchTo(first);
  assert.ok((await browser.evaluate(`return ${rows}`)).includes('78'));
});

test('a touch screen as a tablet has one, where the browser can show it', async (t) => {
  const tablet = await launch(name, {touch: true});
  try {
    if (!tablet.touchScreen) {
      t.skip(`${name} cannot show a page a touch screen`);
      return;
    }
    await tablet.open(base);
    await waitFor(tablet, `return ${rows}.includes('Prüfseite bereit')`, 'the page');
    assert.deepEqual(await tablet.evaluate(
      `return [navigator.maxTouchPoints > 0, matchMedia('(pointer: coarse)').matches]`),
    [true, true]);
    const second = await tablet.newTab(base);
    assert.equal(await tablet.evaluate('return navigator.maxTouchPoints > 0'), true);
    await tablet.closeTab(second);
  } finally {
    await tablet.close();
  }
});
