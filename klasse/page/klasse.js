// SPDX-License-Identifier: GPL-3.0-or-later
// The page: one terminal, one WebSocket to /session, a keypad on touch devices.
'use strict';
(function () {
  const MIN_FONT = 14;       // px: below this a phone gets fewer columns instead
  const COLUMNS = 80;        // the trainer's width, wherever the window allows it
  const ROWS = 25;
  // What the keypad's keys send: the bytes a keyboard's keys send to the trainer.
  const KEYS = {
    'key-backspace': '\x7f', 'key-enter': '\r', 'key-esc': '\x1b',
  };
  for (let digit = 0; digit <= 9; digit++) KEYS['key-' + digit] = String(digit);
  const ENDS = {
    4900: 'Die Klasse ist voll.',
    4901: 'Zu lange keine Eingabe.',
    4902: 'Die Verbindung war zu langsam.',
  };

  const encoder = new TextEncoder();
  const status = document.getElementById('status');
  const again = document.getElementById('again');
  const reconnect = document.getElementById('reconnect');
  const keypad = document.getElementById('keypad');
  const box = document.getElementById('terminal');
  const touch = window.matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;

  // What xterm.js says to a screen reader of its own: the keys' field's name, and the live
  // region's word when a screen brings more than it announces.
  Terminal.strings.promptLabel = 'Eingabe';
  Terminal.strings.tooMuchOutput = 'Mehr Text, als vorgelesen wird: die Zeilen einzeln lesen';
  const term = new Terminal({
    screenReaderMode: true,
    cursorBlink: false,
    scrollback: 0,
    fontFamily: 'monospace',
    fontSize: 16,
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById('terminal'));
  if (touch) {
    keypad.hidden = false;
    // Keys come from the keypad (or a keyboard attached): the device's own keyboard stays away.
    term.textarea.setAttribute('inputmode', 'none');
  }

  let socket = null;
  let size = '';

  function setState(state, text, button) {
    document.body.dataset.state = state;
    status.textContent = text;
    again.hidden = button !== again;
    reconnect.hidden = button !== reconnect;
    if (button) button.focus();
  }

  function send(text) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(encoder.encode(text));
  }

  // The font that fits 80 columns and 25 rows into the window, but no smaller than MIN_FONT;
  // then as many columns (at most 80) and rows as fit at that font.
  function layout() {
    box.style.width = '';  // measured at the whole width, then narrowed to the columns
    term.options.fontSize = 20;
    const at20 = fit.proposeDimensions();
    if (!at20 || !at20.cols || !at20.rows) return;
    let font = Math.max(MIN_FONT, Math.floor(Math.min(20 * at20.cols / COLUMNS,
                                                      20 * at20.rows / ROWS)));
    term.options.fontSize = font;
    let fitted = fit.proposeDimensions();
    // Where the browser rounds a character's width to whole pixels (WebKitGTK), widths do not
    // shrink in step with the font: smaller still, until 80 columns fit or the font is smallest.
    while (fitted && fitted.cols < COLUMNS && font > MIN_FONT) {
      term.options.fontSize = --font;
      fitted = fit.proposeDimensions();
    }
    if (!fitted) return;
    const cols = Math.max(20, Math.min(COLUMNS, fitted.cols));
    const rows = Math.max(5, fitted.rows);
    if (cols !== term.cols || rows !== term.rows) term.resize(cols, rows);
    // Where the rows, not the width, set the font, the 80 columns stand in the middle.
    const screen = term.element.querySelector('.xterm-screen');
    if (screen && screen.offsetWidth) box.style.width = screen.offsetWidth + 'px';
    const message = 'size ' + cols + ' ' + rows;
    if (message !== size && socket && socket.readyState === WebSocket.OPEN) {
      size = message;
      socket.send(message);
    }
  }

  function closed(event) {
    socket = null;
    const code = event.code;
    document.body.dataset.code = String(code);  // how the last connection ended, for tests
    if (code >= 4000 && code <= 4255) {
      setState('ended', 'Zifferkauz ist beendet.', again);
    } else if (ENDS[code]) {
      setState(code === 4900 ? 'full' : 'ended', ENDS[code], again);
    } else {
      setState('lost', 'Verbindung unterbrochen', reconnect);
    }
  }

  function connect() {
    term.reset();
    delete document.body.dataset.code;
    size = '';
    setState('connecting', 'Verbinde …', null);
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    socket = new WebSocket(scheme + location.host + '/session');
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () {
      setState('open', '', null);
      layout();
      if (!size) {
        size = 'size ' + term.cols + ' ' + term.rows;
        socket.send(size);
      }
      term.focus();
    };
    socket.onmessage = function (event) {
      if (typeof event.data !== 'string') term.write(new Uint8Array(event.data));
    };
    socket.onclose = closed;
  }

  term.onData(send);
  term.onBinary(function (data) {
    const bytes = new Uint8Array(data.length);
    for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i) & 0xff;
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(bytes);
  });
  for (const id of Object.keys(KEYS)) {
    const button = document.getElementById(id);
    // Pressed, the key keeps the focus in the terminal, where a keyboard's keys go.
    button.addEventListener('pointerdown', function (event) { event.preventDefault(); });
    button.addEventListener('click', function () {
      // xterm.js empties its live region at a key of the keyboard, and at a blur: a key of the
      // keypad does the same, so a screen reader announces what this key brings, and the region
      // never fills up with screens gone by.
      term.blur();
      send(KEYS[id]);
      term.focus();
    });
  }
  again.addEventListener('click', connect);
  reconnect.addEventListener('click', connect);
  window.addEventListener('resize', layout);
  if (window.visualViewport) window.visualViewport.addEventListener('resize', layout);
  layout();
  connect();
})();
