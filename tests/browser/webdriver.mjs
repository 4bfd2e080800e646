// SPDX-License-Identifier: GPL-3.0-or-later
// A client of the classic WebDriver protocol (JSON over HTTP), as chromedriver and
// WebKitWebDriver speak it: a session, navigation, windows, scripts, key and touch actions,
// screenshots. The protocol is a handful of HTTP requests, so the client is these few lines and
// needs no package.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: {'Content-Type': 'application/json; charset=utf-8'},
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${path}: HTTP ${response.status}, not JSON: ${text.slice(0, 200)}`);
  }
  const value = parsed.value;
  if (!response.ok || (value && value.error)) {
    const what = value && value.error ? `${value.error}: ${value.message}` : text.slice(0, 300);
    throw new Error(`${method} ${path}: ${what}`);
  }
  return value;
}

export async function newSession(base, capabilities) {
  const value = await request(base, 'POST', '/session',
    {capabilities: {alwaysMatch: capabilities}});
  const prefix = `/session/${value.sessionId}`;
  const call = (method, path, body) => request(base, method, prefix + path, body);
  return {
    id: value.sessionId,
    capabilities: value.capabilities,
    call,
    navigate: (url) => call('POST', '/url', {url}),
    // A script's body, run as a function with the arguments given; its result comes back.
    execute: (script, args = []) => call('POST', '/execute/sync', {script, args}),
    // The same with a callback, the last argument, that gives the result.
    executeAsync: (script, args = []) => call('POST', '/execute/async', {script, args}),
    screenshot: async () => Buffer.from(await call('GET', '/screenshot'), 'base64'),
    setWindowRect: (rect) => call('POST', '/window/rect', rect),
    windowHandles: () => call('GET', '/window/handles'),
    currentWindow: () => call('GET', '/window'),
    switchTo: (handle) => call('POST', '/window', {handle}),
    newWindow: async (type = 'tab') => (await call('POST', '/window/new', {type})).handle,
    closeWindow: () => call('DELETE', '/window'),
    find: async (selector) => {
      const found = await call('POST', '/element', {using: 'css selector', value: selector});
      return found[ELEMENT];
    },
    actions: (sources) => call('POST', '/actions', {actions: sources}),
    releaseActions: () => call('DELETE', '/actions'),
    quit: () => call('DELETE', ''),
  };
}

export function elementOrigin(elementId) {
  return {[ELEMENT]: elementId};
}
