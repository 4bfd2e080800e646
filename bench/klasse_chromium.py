# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in Chromium, for bench/klasse.py: each load's time to the first screen and the bytes
it took.

Debian's chromium, headless, with a fresh profile, driven through its DevTools protocol on a
pipe (--remote-debugging-pipe: no port, no other client). A script given to every document
before the page's own watches the page's text and calls a binding the moment the menu's text
stands in the element the terminal draws in; the moment is the page's performance.now(), the
time since the navigation began. Bytes are what the network layer reports as received for the
load: each request's encodedDataLength (headers and body, as compressed as served) and each
WebSocket frame (its payload and a frame header) until the first screen.
"""
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--window-size=1024,768", "--remote-debugging-pipe"]

# Calls zkScreen(time since the navigation began, the time of day in ms, and when the document's
# DOMContentLoaded and load had ended, 0 if not yet) once the menu stands in the element of
# SELECTOR.
WATCH = """
(() => {
  const selector = %s;
  let done = false;
  const look = () => {
    if (done) return;
    const screen = document.querySelector(selector);
    if (screen && screen.textContent.includes('Deine Wahl')) {
      done = true;
      observer.disconnect();
      const at = performance.now();
      const page = performance.getEntriesByType('navigation')[0] || {};
      zkScreen(JSON.stringify([at, performance.timeOrigin + at,
                               page.domContentLoadedEventEnd || 0, page.loadEventEnd || 0]));
    }
  };
  const observer = new MutationObserver(look);
  observer.observe(document, {subtree: true, childList: true, characterData: true});
})();
"""


def find_chromium():
    return shutil.which("chromium")


class Browser:
    """One Chromium with a fresh profile and one page, through the DevTools pipe."""

    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="zk-bench-chromium-")
        to_browser = os.pipe()
        from_browser = os.pipe()
        flags = FLAGS + [f"--user-data-dir={self.profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root

        def descriptors():
            # The browser reads orders on 3 and answers on 4; moved above 10 first so that
            # neither end is overwritten.
            read_end = fcntl.fcntl(to_browser[0], fcntl.F_DUPFD, 10)
            write_end = fcntl.fcntl(from_browser[1], fcntl.F_DUPFD, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        self.process = subprocess.Popen([chromium] + flags + ["about:blank"],
                                        preexec_fn=descriptors, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.out, self.into = to_browser[1], from_browser[0]
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        return self.next_id

    def receive(self, timeout):
        """The next message within `timeout` seconds, or None."""
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.into], [], [], left)[0]:
                return None
            data = os.read(self.into, 1 << 20)
            if not data:
                raise RuntimeError("chromium ended")
            self.buffer += data
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=30):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            message = self.receive(deadline - time.monotonic())
            if message is None:
                break
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.take_event(message)
        raise TimeoutError(method)

    def take_event(self, message):
        if "method" not in message:
            return
        if message["method"] == "Page.javascriptDialogOpening":
            # The peer's page asks before a tab leaves it; a browser's user says yes.
            self.send("Page.handleJavaScriptDialog", {"accept": True})
        self.events.append(message)

    def open_page(self, selector):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.call("Target.attachToTarget",
                             {"targetId": target["targetId"], "flatten": True}, session=False)
        self.session = attached["sessionId"]
        for method in ("Page.enable", "Network.enable", "Runtime.enable"):
            self.call(method)
        self.call("Runtime.addBinding", {"name": "zkScreen"})
        self.call("Page.addScriptToEvaluateOnNewDocument",
                  {"source": WATCH % json.dumps(selector)})

    def load(self, url, settle=0.5, timeout=30):
        """Navigates to `url`; gives the time to the first screen (ms), the bytes taken until
        then with the requests by their paths, and when DOMContentLoaded and load had ended
        (ms, 0 if not yet)."""
        self.events = []
        self.call("Page.navigate", {"url": url})
        shown = None
        deadline = time.monotonic() + timeout
        while shown is None and time.monotonic() < deadline:
            message = self.receive(deadline - time.monotonic())
            if message is None:
                break
            self.take_event(message)
            if message.get("method") == "Runtime.bindingCalled":
                shown = json.loads(message["params"]["payload"])
        if shown is None:
            raise TimeoutError(f"no first screen at {url}")
        # What is still on its way about requests made before the screen.
        end = time.monotonic() + settle
        while (message := self.receive(max(0.0, end - time.monotonic()))) is not None:
            self.take_event(message)
        return shown[0], weigh(self.events, shown[1] / 1000), shown[2:]

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except (RuntimeError, TimeoutError, OSError):
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.out)
        os.close(self.into)
        shutil.rmtree(self.profile, ignore_errors=True)


def frame_bytes(payload_length):
    return payload_length + (2 if payload_length < 126 else 4 if payload_length < 65536 else 10)


def weigh(events, screen_wall):
    """The bytes received for requests begun before the first screen (the time of day in s) and
    for WebSocket frames received before it. Gives the total and {path: bytes}."""
    begun, finished, frames = {}, {}, []
    offset = None  # the time of day minus the network layer's clock
    for event in events:
        method, params = event["method"], event.get("params", {})
        if method == "Network.requestWillBeSent":
            if offset is None:
                offset = params["wallTime"] - params["timestamp"]
            request = params["request"]
            begun[params["requestId"]] = (f"{request['method']} {path_of(request['url'])}",
                                          params["timestamp"])
        elif method == "Network.loadingFinished":
            finished[params["requestId"]] = params["encodedDataLength"]
        elif method == "Network.webSocketCreated":
            begun[params["requestId"]] = (f"WebSocket {path_of(params['url'])}", None)
        elif method == "Network.webSocketHandshakeResponseReceived":
            response = params["response"]
            text = response.get("headersText") or "".join(
                f"{k}: {v}\r\n" for k, v in response.get("headers", {}).items())
            frames.append((params["requestId"], params["timestamp"],
                           len(f"HTTP/1.1 {response['status']}\r\n") + len(text) + 2))
        elif method == "Network.webSocketFrameReceived":
            data = params["response"]["payloadData"]
            length = len(data) * 3 // 4 if params["response"]["opcode"] == 2 else len(
                data.encode())
            if params["response"]["opcode"] == 2:
                length -= data.count("=")
            frames.append((params["requestId"], params["timestamp"], frame_bytes(length)))
    screen = screen_wall - (offset or 0)
    paths = {}
    for request, (name, at) in begun.items():
        if at is not None and at <= screen and request in finished:
            paths[name] = paths.get(name, 0) + finished[request]
    for request, at, length in frames:
        if at <= screen and request in begun:
            name = begun[request][0]
            paths[name] = paths.get(name, 0) + length
    return sum(paths.values()), paths


def path_of(url):
    return "/" + url.split("/", 3)[-1].split("?")[0] if url.count("/") >= 3 else url
