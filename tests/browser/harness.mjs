// SPDX-License-Identifier: GPL-3.0-or-later
// One way to drive Chromium, WebKit and Firefox: each started headless (WebKit on a virtual X
// server of its own), a fresh profile each time, and the same few operations on all three: a
// viewport of a size, a page opened, tabs, keys typed, a finger's tap, a script's result, a
// screenshot. Chromium and WebKit go through their WebDriver servers (chromedriver,
// WebKitWebDriver), Firefox through WebDriver BiDi, which it speaks itself, with puppeteer-core as
// the client. Nothing here downloads anything: the browsers are the system's own.

import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {newSession, elementOrigin} from './webdriver.mjs';

// This folder (import.meta.dirname is newer than Debian's Node.js).
const here = path.dirname(fileURLToPath(import.meta.url));

const KEY = {'\n': '\uE007', '\b': '\uE003', '\x1b': '\uE00C'};
const PUPPETEER_KEY = {'\n': 'Enter', '\b': 'Backspace', '\x1b': 'Escape'};

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}

function webkitBrowserBinary() {
  const found = fs.readdirSync('/usr/lib', {withFileTypes: true})
    .filter((entry) => entry.isDirectory())
    .map((entry) => path.join('/usr/lib', entry.name, 'webkit2gtk-4.1', 'MiniBrowser'))
    .find((candidate) => fs.existsSync(candidate));
  return process.env.ZK_WEBKIT_BROWSER || found || null;
}

function puppeteerInstalled() {
  return fs.existsSync(path.join(nodeModules(), 'puppeteer-core', 'package.json'));
}

// The npm packages, installed here by tools/run-tests (npm ci), kept out of git.
export function nodeModules() {
  return process.env.ZK_NODE_MODULES || path.join(here, 'node_modules');
}

// What a browser needs that is missing, in words for a skipped test; null when all is there.
export function missing(name) {
  const needs = {
    chromium: [['chromium', 'chromium'], ['chromedriver', 'chromium-driver']],
    webkit: [['WebKitWebDriver', 'webkit2gtk-driver'], ['Xvfb', 'xvfb']],
    firefox: [[process.env.ZK_FIREFOX ? null : 'firefox-esr', 'firefox-esr']],
  }[name];
  if (!needs) return `no browser called ${name}`;
  const lacking = needs.filter(([program]) => program && !onPath(program)).map(([, pkg]) => pkg);
  if (name === 'webkit' && !webkitBrowserBinary()) lacking.push('webkit2gtk-driver (MiniBrowser)');
  if (lacking.length) return `Debian packages missing: ${lacking.join(', ')}`;
  if (name === 'firefox' && !puppeteerInstalled()) {
    return `puppeteer-core not installed in ${nodeModules()} (tools/run-tests installs it)`;
  }
  return null;
}

const isRoot = () => process.getuid?.() === 0;
const started = new Set();
const open = new Set();
process.on('exit', () => {
  for (const child of started) child.kill('SIGKILL');
});
// A test stopped from outside (ctest's limit, Ctrl-C) leaves no browser behind either: each is
// closed as at the end of a test (its driver ends the browser), for 5 s at most.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, async () => {
    const limit = new Promise((resolve) => setTimeout(resolve, 5000));
    await Promise.race([limit, Promise.allSettled([...open].map((browser) => browser.close()))]);
    process.exit(128 + os.constants.signals[signal]);
  });
}

// A program of the tests' own, ended with the tests however they end; its output kept.
export function start(program, args, options = {}) {
  const child = spawn(program, args, {stdio: ['ignore', 'pipe', 'pipe'], ...options});
  started.add(child);
  child.on('exit', () => started.delete(child));
  child.output = '';
  for (const stream of [child.stdout, child.stderr]) {
    stream?.on('data', (data) => {
      child.output = (child.output + data).slice(-20000);
    });
  }
  return child;
}

export async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(timer);
}

// Waits for a child's output to match, or fails with what it wrote.
export function outputMatch(child, pattern, what, limitMs = 30000) {
  return new Promise((resolve, reject) => {
    const look = () => {
      const match = child.output.match(pattern);
      if (match) finish(() => resolve(match));
    };
    const finish = (then) => {
      clearTimeout(timer);
      child.stdout?.off('data', look);
      child.stderr?.off('data', look);
      child.off('exit', exited);
      then();
    };
    const exited = () => finish(() => reject(new Error(`${what} ended: ${child.output}`)));
    const late = () => new Error(`${what}: nothing after ${limitMs} ms: ${child.output}`);
    const timer = setTimeout(() => finish(() => reject(late())), limitMs);
    child.stdout?.on('data', look);
    child.stderr?.on('data', look);
    child.on('exit', exited);
    look();
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForHttp(url, child, what, limitMs = 30000) {
  const until = Date.now() + limitMs;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`${what} ended: ${child.output}`);
    try {
      await fetch(url);
      return;
    } catch {}
    if (Date.now() > until) throw new Error(`${what} does not answer at ${url}: ${child.output}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A virtual X server on a display it picks itself among the free ones; without the reset when
// its last client leaves, which drops a client that connects meanwhile.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1600x1400x24',
    '-nolisten', 'tcp'], {stdio: ['ignore', 'pipe', 'pipe', 'pipe']});
  started.add(xvfb);
  xvfb.output = '';
  xvfb.stderr.on('data', (data) => (xvfb.output = (xvfb.output + data).slice(-20000)));
  xvfb.stdio[3].on('data', (data) => (xvfb.output += data));
  xvfb.stdio[3].setEncoding('utf8');
  const display = await new Promise((resolve, reject) => {
    let got = '';
    xvfb.stdio[3].on('data', (data) => {
      got += data;
      if (got.includes('\n')) resolve(':' + got.trim());
    });
    xvfb.once('exit', () => reject(new Error(`Xvfb ended: ${xvfb.output}`)));
  });
  return {xvfb, display};
}

function scratchDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// WebKit gives the frame it last drew, which can be older than what the page already shows: the
// page is let draw two frames, and the picture taken until two in a row agree.
async function settledPicture(session) {
  let last;
  for (let attempt = 0; attempt < 50; attempt++) {
    await session.executeAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
    const picture = await session.screenshot();
    if (last && picture.equals(last)) return picture;
    last = picture;
  }
  throw new Error('the page never stood still for a screenshot');
}

// The window manager can answer a resize before the page has its new size (WebKitGTK on a busy
// machine): the size is read until it holds over two frames and a pause, for at most five seconds.
async function settledInnerSize(session) {
  const read = () => session.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(
      () => done([window.innerWidth, window.innerHeight]), 100)));`);
  let last = await read();
  for (const deadline = Date.now() + 5000; Date.now() < deadline;) {
    const now = await read();
    if (now[0] === last[0] && now[1] === last[1]) return now;
    last = now;
  }
  return last;
}

// The classic WebDriver operations, the same for chromedriver and WebKitWebDriver.
function classicBrowser(name, session, cleanup, {cdp = false, touch = false} = {}) {
  const showTouchScreen = () => session.call('POST', '/goog/cdp/execute',
    {cmd: 'Emulation.setTouchEmulationEnabled', params: {enabled: true, maxTouchPoints: 5}});
  const keyboard = (text) => {
    const actions = [];
    for (const ch of text) {
      const value = KEY[ch] || ch;
      actions.push({type: 'keyDown', value}, {type: 'keyUp', value});
    }
    return {type: 'key', id: 'keyboard', actions};
  };
  const browser = {
    name,
    session,
    // Returns the size the page got: with `orNarrowest`, a window that will not shrink to the
    // width asked (WebKitGTK's browser window has a smallest width of its own) is taken at its
    // narrowest instead of failing.
    async setViewport(width, height, {orNarrowest = false} = {}) {
      // The window is sized, then corrected by what its frame and bars take from the page.
      let rect = {width, height};
      let inner;
      for (let attempt = 0; attempt < 5; attempt++) {
        await session.setWindowRect(rect);
        inner = await settledInnerSize(session);
        if (inner[0] === width && inner[1] === height) return inner;
        rect = {width: rect.width + width - inner[0], height: rect.height + height - inner[1]};
      }
      if (orNarrowest && inner[0] > width && inner[1] === height) return inner;
      throw new Error(`${name}: the viewport stays ${inner.join('x')}, not ${width}x${height}`);
    },
    async open(url) {
      if (browser.touchScreen) await showTouchScreen();
      await session.navigate(url);
    },
    evaluate: (body, ...args) => session.execute(body, args),
    async type(text) {
      await session.actions([keyboard(text)]);
    },
    // WebKitGTK's WebDriver server turns a touch pointer into the mouse, and a virtual X server
    // has no touch device to take one from: there a tap comes as the mouse's events.
    touchEvents: name !== 'webkit',
    keysActivate: true,
    focusEvents: true,
    // Whether pages see a touch screen (navigator.maxTouchPoints, a coarse pointer) as on a
    // tablet: Chromium's DevTools protocol shows one to each tab; WebKitGTK has no way.
    touchScreen: touch && cdp,
    // Chromium's DevTools protocol, through chromedriver; none elsewhere.
    cdp: cdp ? (cmd, params = {}) => session.call('POST', '/goog/cdp/execute', {cmd, params})
      : null,
    async tap(selector) {
      const element = await session.find(selector);
      await session.actions([{
        type: 'pointer', id: 'finger', parameters: {pointerType: 'touch'},
        actions: [
          {type: 'pointerMove', duration: 0, origin: elementOrigin(element), x: 0, y: 0},
          {type: 'pointerDown', button: 0},
          {type: 'pause', duration: 20},
          {type: 'pointerUp', button: 0},
        ],
      }]);
      await session.releaseActions();
    },
    async click(selector) {
      const element = await session.find(selector);
      await session.call('POST', `/element/${element}/click`, {});
    },
    async screenshot(file) {
      fs.writeFileSync(file, await settledPicture(session));
    },
    async newTab(url) {
      // WebKitGTK's browser keeps a tab in the background hidden after a switch to it (no
      // frames drawn, so xterm.js draws nothing): a window of its own there.
      const handle = await session.newWindow(name === 'webkit' ? 'window' : 'tab');
      await session.switchTo(handle);
      if (browser.touchScreen) await showTouchScreen();
      await session.navigate(url);
      return handle;
    },
    switchTo: (handle) => session.switchTo(handle),
    currentTab: () => session.currentWindow(),
    async closeTab(handle) {
      await session.switchTo(handle);
      await session.closeWindow();
    },
    async close() {
      try {
        await session.quit();
      } finally {
        await cleanup();
      }
    },
  };
  return browser;
}

async function startDriver(program, args, env, what) {
  const port = await freePort();
  const driver = start(program, [...args, `--port=${port}`], {env});
  const base = `http://127.0.0.1:${port}`;
  await waitForHttp(`${base}/status`, driver, what);
  return {driver, base};
}

async function launchChromium({touch}) {
  const profile = scratchDir('zk-chromium-');
  const {driver, base} = await startDriver(onPath('chromedriver'), [], process.env, 'chromedriver');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-features=Translate,MediaRouter,OptimizationHints',
    `--user-data-dir=${profile}`, '--window-size=1024,768'];
  // Chromium will not start as root inside its sandbox; users are never root.
  if (isRoot()) args.push('--no-sandbox');
  const cleanup = async () => {
    await stop(driver);
    fs.rmSync(profile, {recursive: true, force: true});
  };
  try {
    const session = await newSession(base, {
      browserName: 'chrome',
      'goog:chromeOptions': {binary: onPath('chromium'), args},
    });
    return classicBrowser('chromium', session, cleanup, {cdp: true, touch});
  } catch (error) {
    await cleanup();
    throw error;
  }
}

async function launchWebKit() {
  const {xvfb, display} = await startXvfb();
  const env = {...process.env, DISPLAY: display, GDK_BACKEND: 'x11', LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1'};
  const home = scratchDir('zk-webkit-');
  env.XDG_CACHE_HOME = path.join(home, 'cache');
  env.XDG_DATA_HOME = path.join(home, 'data');
  env.XDG_CONFIG_HOME = path.join(home, 'config');
  let driver;
  const cleanup = async () => {
    await stop(driver);
    await stop(xvfb);
    fs.rmSync(home, {recursive: true, force: true});
  };
  try {
    let base;
    ({driver, base} = await startDriver(onPath('WebKitWebDriver'), [], env, 'WebKitWebDriver'));
    const session = await newSession(base, {
      'webkitgtk:browserOptions': {binary: webkitBrowserBinary(), args: ['--automation']},
    });
    return classicBrowser('webkit', session, cleanup);
  } catch (error) {
    await cleanup();
    throw error;
  }
}

async function launchFirefox({touch}) {
  const {default: puppeteer} = await import(path.join(nodeModules(), 'puppeteer-core', 'lib',
    'esm', 'puppeteer', 'puppeteer-core.js'));
  const profile = scratchDir('zk-firefox-');
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.ZK_FIREFOX || onPath('firefox-esr'),
    headless: true,
    userDataDir: profile,
    protocolTimeout: 60000,
    // Touch events as on a tablet; nothing fetched from outside.
    extraPrefsFirefox: {
      'dom.w3c_touch_events.enabled': 1,
      // A touch screen for pages, as on a tablet: for the whole browser, not a tab.
      ...(touch ? {'dom.maxtouchpoints.testing.value': 5, 'ui.primaryPointerCapabilities': 1,
        'ui.allPointerCapabilities': 1} : {}),
      'network.proxy.type': 0,
      'app.update.enabled': false,
      'browser.safebrowsing.malware.enabled': false,
      'browser.safebrowsing.phishing.enabled': false,
    },
  });
  let page = (await browser.pages())[0] || (await browser.newPage());
  const tabs = new Map();
  let tabCount = 0;
  const remember = (tab) => {
    const handle = `tab-${++tabCount}`;
    tabs.set(handle, tab);
    return handle;
  };
  let current = remember(page);
  let viewport = {width: 1024, height: 768};
  const withViewport = (tab) => tab.setViewport({...viewport, hasTouch: touch});
  return {
    name: 'firefox',
    touchEvents: true,
    touchScreen: touch,
    // Firefox's window never has the focus here (headless, or on a virtual X server with no
    // window manager): no focus or blur event fires, and Enter or Space on a focused button
    // (trusted keydown, keypress, keyup) does not click it.
    keysActivate: false,
    focusEvents: false,
    puppeteer: browser,
    async setViewport(width, height) {
      viewport = {width, height};
      await withViewport(page);
      return [width, height];
    },
    open: async (url) => {
      await page.goto(url);
    },
    // The body of a function, as for the WebDriver servers.
    evaluate: (body, ...args) => page.evaluate(
      (source, list) => new Function(source)(...list), body, args),
    async type(text) {
      for (const ch of text) {
        if (PUPPETEER_KEY[ch]) await page.keyboard.press(PUPPETEER_KEY[ch]);
        else await page.keyboard.type(ch);
      }
    },
    async tap(selector) {
      const box = await (await page.$(selector)).boundingBox();
      await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    },
    async click(selector) {
      await page.click(selector);
    },
    screenshot: (file) => page.screenshot({path: file}),
    async newTab(url) {
      page = await browser.newPage();
      await withViewport(page);
      current = remember(page);
      await page.goto(url);
      return current;
    },
    async switchTo(handle) {
      page = tabs.get(handle);
      current = handle;
      await page.bringToFront();
    },
    currentTab: async () => current,
    async closeTab(handle) {
      await tabs.get(handle).close();
      tabs.delete(handle);
    },
    async close() {
      try {
        await browser.close();
      } finally {
        fs.rmSync(profile, {recursive: true, force: true});
      }
    },
  };
}

// `touch`: pages see a touch screen, where the browser can show one (browser.touchScreen says).
export async function launch(name, {touch = false} = {}) {
  const launchers = {chromium: launchChromium, webkit: launchWebKit, firefox: launchFirefox};
  const browser = await launchers[name]({touch});
  const close = browser.close;
  browser.close = async () => {
    open.delete(browser);
    await close();
  };
  open.add(browser);
  return browser;
}

// Polls a script (a function's body) until it returns something true, which it gives back; fails
// after the limit with what the script last said, through `describe`, a second body.
export async function waitFor(browser, body, what, {limitMs = 20000, describe, args = []} = {}) {
  const until = Date.now() + limitMs;
  let last;
  for (;;) {
    last = await browser.evaluate(body, ...args);
    if (last) return last;
    if (Date.now() > until) {
      const seen = describe ? await browser.evaluate(describe, ...args) : last;
      throw new Error(`${browser.name}: ${what} not seen within ${limitMs} ms; seen: ${
        typeof seen === 'string' ? seen : JSON.stringify(seen)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

