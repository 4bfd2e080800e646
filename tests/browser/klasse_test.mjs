// SPDX-License-Identifier: GPL-3.0-or-later
// The class server and its page in the browser ZK_BROWSER names, with the real trainer
// (ZK_TRAINER) behind the server (ZK_KLASSE): a whole drill typed on the keyboard and one on the
// touch keypad, every screen read back from xterm.js's screen reader rows and live region (never
// the picture), the closing screen and "Noch einmal"; a closed tab ends its trainer while the
// others go on; screenshots at a tablet's sizes and a phone's, for a person to look at.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {launch, outputMatch, start, stop, waitFor} from './harness.mjs';

const name = process.env.ZK_BROWSER;
const shots = process.env.ZK_SCREENSHOTS || fs.mkdtempSync('/tmp/zk-shots-');
const RULE = '-_'.repeat(40);
const MENU = ['Zifferkauz 1.0', RULE, '', '', 'Was möchtest Du trainieren?', '', '1. +', '2. -',
  '3. :', '4. X', '5. alles', '6. Ende', '', 'Deine Wahl:'];
const FAREWELL = ['Der Autor übernimmt keine haftung für entstandene Schäden die durch dieses',
  'Programm entstanden sind oder sein könnten.'];
// The menu's lines with text, each on a row of its own and in order, where the rule may take two.
const MENU_TEXTS = MENU.filter((line) => line && line !== RULE);
let server;
let base;

// The rows of the screen as the screen reader's tree holds them (xterm.js refreshes it at most
// once a second), and what its live region said since the last key.
const ROWS = `const rows = [
  ...document.querySelectorAll('.xterm-accessibility-tree [role=listitem]'),
].map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd());`;
const LIVE = `return document.querySelector('.xterm-accessibility .live-region').textContent`;

// The server on a port it picks itself, told by the address it prints for the teacher.
async function startServer() {
  const child = start(process.env.ZK_KLASSE,
    ['--listen', '127.0.0.1:0', '--trainer', process.env.ZK_TRAINER]);
  const [, port] = await outputMatch(child, /http:\/\/localhost:(\d+)\//, 'the server');
  return {child, base: `http://127.0.0.1:${port}/`};
}

// The server's children: a trainer for each open session.
function trainers() {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === server.pid) found.push(Number(entry));
    } catch {}
  }
  return found.sort((a, b) => a - b);
}

// A process that is gone once it has been reaped: no entry in /proc at all.
const gone = (pid) => !fs.existsSync(`/proc/${pid}`);

async function until(condition, what, {limitMs = 10000, describe = () => ''} = {}) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} not within ${limitMs} ms ${describe()}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The trainer that a page just started: the one child of the server that was not there before.
async function newTrainer(before) {
  const fresh = await until(() => {
    const now = trainers().filter((pid) => !before.includes(pid));
    return now.length === 1 && now;
  }, 'a new trainer', {describe: () => `(the server's children before: ${before}, now: ${
    trainers()})`});
  return fresh[0];
}

const ROWS_SEEN = `${ROWS} return rows.join('|');`;

// Waits until the screen reader's rows, from the first, are the lines given.
async function screenShows(browser, lines, what) {
  await waitFor(browser, `${ROWS} return arguments[0].every((line, i) => rows[i] === line);`, what,
    {args: [lines], describe: ROWS_SEEN});
}

async function rows(browser) {
  return browser.evaluate(`${ROWS} return rows;`);
}

function header(lines) {
  return ['Zifferkauz 1.0', RULE, '', ...lines];
}

const PROBLEM = /^Was gibt (\d+)\+(\d+)$/;

// The sum asked on the screen as the rows say, once a problem stands there with no answer yet.
async function problem(browser) {
  await waitFor(browser, `${ROWS} return ${PROBLEM}.test(rows[4]) && rows[5] === '';`, 'a problem',
    {describe: ROWS_SEEN});
  const [, a, b] = (await rows(browser))[4].match(PROBLEM);
  return Number(a) + Number(b);
}

const GRADES = header(['', 'Du hast die Noten: 1 in Deutschland oder die Note', '6 in der Schweiz!',
  '', '((ENTER))']);

// Answers and their mends: Backspace after a wrong digit, Esc after a wrong line.
const answer = (i, sum) => ['9\b', '77\x1b', ''][i % 3] + String(sum);

// Keys from the keyboard, or taps on the keypad: digits, '\b' Backspace, '\x1b' Esc, '\n' Enter.
const keyboard = (browser) => (keys) => browser.type(keys);
function keypad(browser) {
  const ids = {'\n': 'key-enter', '\b': 'key-backspace', '\x1b': 'key-esc'};
  const press = async (keys) => {
    for (const key of keys) {
      await browser.tap(`#${ids[key] || `key-${key}`}`);
      press.taps++;
    }
  };
  press.taps = 0;
  return press;
}

// A whole addition drill read as a screen reader reads it: each new screen is the one the live
// region announced since the key that asked for it, and its rows are read from the reader's
// tree; then the menu, choice 6 and the closing screen. `during` runs once, in the drill. Where
// the live region cannot be emptied (`announced` false), each answer is awaited on its row before
// its Enter, so that a problem with an empty answer row is always the next one.
async function wholeDrill(browser, press, {during = async () => {}, announced = true} = {}) {
  await screenShows(browser, MENU, 'the menu');
  await press('1\n');
  await screenShows(browser, header(['Wie hoch willst du rechnen:']), 'the limit prompt');
  await press('20\n');
  for (let i = 0; i < 6; i++) {
    const sum = await problem(browser);
    if (!announced) {
      await press(answer(i, sum));
      await waitFor(browser, `${ROWS} return rows[5] === arguments[0];`,
        `answer ${i + 1} on its row`, {args: [String(sum)], describe: LIVE});
      await press('\n');
    } else {
      await press(`${answer(i, sum)}\n`);
    }
    if (i < 5 && announced) {
      await waitFor(browser, `${LIVE}.includes('Was gibt')`, `problem ${i + 2} announced`,
        {describe: LIVE});
    }
    if (i === 0) await during();
  }
  await screenShows(browser, GRADES, 'the grades');
  if (announced) {
    assert.match(await browser.evaluate(LIVE), /Du hast die Noten: 1 in Deutschland/);
  }
  await press('\n');
  await screenShows(browser, MENU, 'the menu again');
  await press('6\n');
  await screenShows(browser, header(['', '', ...FAREWELL]), 'the closing screen');
  // Nothing but German for the screen reader: the keys' field is named, nothing was too much.
  assert.equal(await browser.evaluate(
    `return document.querySelector('.xterm-helper-textarea').getAttribute('aria-label')`),
  'Eingabe');
  assert.doesNotMatch(await browser.evaluate(LIVE), /Too much/);
}

// Chromium tells what its accessibility tree gives a screen reader, beyond the page's own
// elements: each line as a text of its own, and a live region that speaks at once.
async function inAccessibilityTree(browser, lines) {
  const {nodes} = await browser.cdp('Accessibility.getFullAXTree');
  const texts = nodes.filter((node) => node.role?.value === 'StaticText')
    .map((node) => node.name?.value);
  for (const line of lines) assert.ok(texts.includes(line), `"${line}" among ${texts}`);
  assert.ok(nodes.some((node) => node.properties?.some((property) =>
    property.name === 'live' && property.value.value === 'assertive')), 'an assertive live region');
}

// The trainer ended with status 0 (the close code 4000), and its page offers "Noch einmal".
async function ended(browser, trainer) {
  await until(() => gone(trainer), 'the trainer reaped');
  await waitFor(browser, `return document.body.dataset.state === 'ended' &&
    !document.getElementById('again').hidden &&
    document.getElementById('again').textContent === 'Noch einmal'`, '"Noch einmal"',
  {describe: `return document.body.dataset.state + ': ' +
    document.getElementById('status').textContent`});
  assert.equal(await browser.evaluate('return document.body.dataset.code'), '4000');
  // The closing screen stays on the page after the end.
  assert.deepEqual((await rows(browser)).slice(5, 7), FAREWELL);
}

before(async () => {
  ({child: server, base} = await startServer());
});
after(() => stop(server));

test('a whole drill typed on the keyboard, read back as a screen reader gets it', async () => {
  const browser = await launch(name);
  try {
    await browser.setViewport(1024, 768);
    const trainersBefore = trainers();
    await browser.open(base);
    const trainer = await newTrainer(trainersBefore);
    // No touch screen: the keypad stays away.
    assert.equal(await browser.evaluate(`return document.getElementById('keypad').hidden`), true);
    await screenShows(browser, MENU, 'the menu');
    if (browser.cdp) await inAccessibilityTree(browser, MENU_TEXTS);
    await wholeDrill(browser, keyboard(browser));
    await ended(browser, trainer);
    // "Noch einmal" has the focus, so Enter on the keyboard starts a new trainer.
    assert.equal(await browser.evaluate('return document.activeElement.id'), 'again');
    const left = trainers();
    if (browser.keysActivate) await browser.type('\n');
    else await browser.click('#again');
    const next = await newTrainer(left);
    await screenShows(browser, MENU, 'the menu of a new trainer');
    assert.notEqual(next, trainer);
  } finally {
    await browser.close();
  }
});

// Shows the keypad as the page does on a touch screen, in a browser that cannot show the page
// one (WebKitGTK): its keys are then tapped as that browser's taps come.
async function keypadShown(browser) {
  if (!browser.touchScreen) {
    await browser.evaluate(`document.getElementById('keypad').hidden = false;
      document.querySelector('.xterm-helper-textarea').setAttribute('inputmode', 'none');
      window.dispatchEvent(new Event('resize'));`);
  }
  return browser.evaluate(`const box = (element) => {
      const r = element.getBoundingClientRect();
      return {left: r.left, top: r.top, right: r.right, bottom: r.bottom};
    };
    return {
      hidden: document.getElementById('keypad').hidden,
      keys: [...document.querySelectorAll('#keypad button')].map((b) => ({id: b.id, ...box(b)})),
      screen: box(document.querySelector('.xterm-screen')),
      bar: box(document.getElementById('bar')),
      font: parseFloat(getComputedStyle(document.querySelector('.xterm-rows')).fontSize),
      viewport: [innerWidth, innerHeight],
      inputmode: document.querySelector('.xterm-helper-textarea').getAttribute('inputmode'),
    };`);
}

const overlap = (a, b) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Keys a child's finger can hit: at least 44 by 44 CSS pixels (about 12 mm on a tablet), all
// inside the window, none over another or over the screen.
function checkKeypad(layout, where) {
  assert.equal(layout.hidden, false, `${where}: the keypad is shown`);
  assert.equal(layout.keys.length, 13, `${where}: 0-9, Backspace, Enter, Esc`);
  const [width, height] = layout.viewport;
  for (const key of layout.keys) {
    assert.ok(key.right - key.left >= 44 && key.bottom - key.top >= 44,
      `${where}: ${key.id} is ${key.right - key.left}x${key.bottom - key.top}`);
    assert.ok(key.left >= 0 && key.top >= 0 && key.right <= width && key.bottom <= height,
      `${where}: ${key.id} inside the window`);
    assert.ok(!overlap(key, layout.screen), `${where}: ${key.id} over the screen`);
    assert.ok(!overlap(key, layout.bar), `${where}: ${key.id} over the bar`);
    for (const other of layout.keys) {
      assert.ok(other === key || !overlap(key, other), `${where}: ${key.id} over ${other.id}`);
    }
  }
}

test('a whole drill on the touch keypad, its taps as a tablet sends them', async () => {
  const browser = await launch(name, {touch: true});
  try {
    await browser.setViewport(768, 1024);
    const trainersBefore = trainers();
    await browser.open(base);
    const trainer = await newTrainer(trainersBefore);
    await screenShows(browser, MENU, 'the menu');
    const layout = await keypadShown(browser);
    checkKeypad(layout, 'a tablet upright');
    // The device's own keyboard stays away: the keys' field asks for none, and keeps the focus.
    assert.equal(layout.inputmode, 'none');
    // The taps leave the focus where the keys go, in the field that asks for no keyboard. The
    // page empties the live region at a tap through a blur, which needs a window with the focus.
    if (!browser.focusEvents) console.log(`# ${name}: the live region not checked on the keypad`);
    await browser.evaluate(`window.touched = 0;
      document.getElementById('keypad').addEventListener('touchstart', () => touched++);`);
    const press = keypad(browser);
    await wholeDrill(browser, press, {
      announced: browser.focusEvents,
      during: async () => assert.ok(await browser.evaluate(
        `return document.activeElement === document.querySelector('.xterm-helper-textarea')`)),
    });
    // Each tap came as a finger's touch, where the browser sends those (WebKitGTK: the mouse).
    const touched = await browser.evaluate('return touched');
    if (browser.touchEvents) assert.equal(touched, press.taps, 'a touch for each tap');
    else console.log(`# ${name}: the keypad's taps came as the mouse`);
    await ended(browser, trainer);
    const again = await browser.evaluate(`const box = document.getElementById('again')
      .getBoundingClientRect(); return [box.width, box.height]`);
    assert.ok(again[0] >= 44 && again[1] >= 44, `"Noch einmal" is ${again[0]}x${again[1]}`);
    await browser.screenshot(path.join(shots, `klasse-${name}-tablet-end.png`));
    const left = trainers();
    await browser.tap('#again');
    const next = await newTrainer(left);
    await screenShows(browser, MENU, 'the menu of a new trainer');
    assert.notEqual(next, trainer);
  } finally {
    await browser.close();
  }
});

test('a closed tab ends its trainer at once, and the other children go on', async () => {
  const browser = await launch(name);
  try {
    await browser.setViewport(1024, 768);
    const tabs = [];
    for (let i = 0; i < 3; i++) {
      const left = trainers();
      if (i === 0) await browser.open(base);
      const tab = i === 0 ? await browser.currentTab() : await browser.newTab(base);
      tabs.push({tab, trainer: await newTrainer(left)});
      await screenShows(browser, MENU, `the menu in tab ${i + 1}`);
    }
    const [first, closed, third] = tabs;
    const start = Date.now();
    await browser.closeTab(closed.tab);
    await until(() => gone(closed.trainer), 'the closed tab\'s trainer reaped');
    console.log(`# ${name}: the closed tab's trainer gone ${Date.now() - start} ms after`);
    for (const [index, {tab, trainer}] of [first, third].entries()) {
      assert.ok(!gone(trainer), 'the other trainers run');
      await browser.switchTo(tab);
      // Back in a tab, a child clicks into its screen (WebKit gives it no focus back of its own).
      await browser.click('.xterm-screen');
      await browser.type(`${index + 1}\n`);
      await screenShows(browser, header(['Wie hoch willst du rechnen:']), 'the limit prompt');
    }
    assert.deepEqual(trainers(), [first.trainer, third.trainer].sort((a, b) => a - b));
  } finally {
    await browser.close();
  }
});

test('screenshots at a tablet\'s sizes and a phone\'s, the keypad and the screen laid out',
  async () => {
    const browser = await launch(name, {touch: true});
    try {
      const sizes = [['tablet-upright', 768, 1024, 80], ['tablet-across', 1024, 768, 80],
        ['phone', 390, 844, null]];
      for (const [label, asked, height, columns] of sizes) {
        const [width] = await browser.setViewport(asked, height, {orNarrowest: true});
        if (width !== asked) console.log(`# ${name}: a window no narrower than ${width} px`);
        await browser.open(base);
        await waitFor(browser, `${ROWS} return rows.includes('Deine Wahl:');`,
          `the menu on a ${label}`, {describe: ROWS_SEEN});
        const layout = await keypadShown(browser);
        checkKeypad(layout, label);
        const seen = await rows(browser);
        const found = MENU_TEXTS.map((line) => seen.indexOf(line));
        assert.ok(found.every((row, i) => row > (i ? found[i - 1] : -1)), `${label}: ${seen}`);
        // The rule's 80 characters fill its row where the screen has 80 columns; a narrower
        // screen wraps it, so its first row shows how many the screen has.
        const cols = seen[1].length;
        if (columns) assert.equal(cols, columns, `${label}: 80 columns`);
        else assert.ok(cols >= 40 && cols < 80, `${label}: ${cols} columns`);
        assert.ok(layout.font >= 14, `${label}: the font at ${layout.font} px`);
        assert.ok(layout.screen.left >= 0 && layout.screen.right <= width, `${label}: the screen`);
        await browser.screenshot(path.join(shots, `klasse-${name}-${label}.png`));
        const key = layout.keys[0];
        console.log(`# ${name} ${label} ${width}x${height}: ${cols} columns, font ${
          layout.font} px, keys ${Math.round(key.right - key.left)}x${
          Math.round(key.bottom - key.top)} px`);
      }
    } finally {
      await browser.close();
    }
  });
