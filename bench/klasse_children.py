# SPDX-License-Identifier: GPL-3.0-or-later
"""The children of bench/klasse.py: each one trainer, reached one of three ways, and the worker
processes that drive them.

- "pty": the trainer on a pseudo-terminal of the worker's own, the floor (no server between);
- "klasse": a WebSocket at /session of zifferkauz-klasse, as the page opens it (the size message
  first, binary messages both ways, pings answered);
- "shellinabox": shellinaboxd's own HTTP requests as its page (ShellInABox.js) makes them: a
  POST that opens the session, a POST always pending for the output (given up after 30 s and
  made anew a second later, as the page's XMLHttpRequest does), and the keys as hexadecimal in
  POSTs of their own on a second connection.

Every child types at the trainer's menu, "7" and Backspace in turn, so the trainer stays where
it is. A key's echo latency runs from the write of the key until the first byte of its echo is
read back; the key is done once its whole echo has come.

A worker is a process of its own with one loop (selectors) over its children's descriptors and a
pipe from the benchmark, which tells it what to do next; between orders it goes on answering
pings and keeping the output's request pending, as a browser would.
"""
import base64
import errno
import fcntl
import heapq
import json
import multiprocessing
import os
import random
import selectors
import signal
import socket
import struct
import termios
import time
import urllib.parse

MENU = b"Deine Wahl:"
# The keys typed and the trainer's echo of each, at its menu.
KEYS = [(b"7", b"7"), (b"\x7f", b"\x08\x1b[K")]
TRAINER_ENV = {"TERM": "xterm-256color", "LANG": "C.UTF-8"}  # what the class server gives it
POLL_TIMEOUT = 30.0  # ShellInABox.js gives up a pending output request after this
POLL_RETRY = 1.0  # and makes it anew after this


def now():
    return time.perf_counter_ns()


class Loop:
    """One worker's loop: descriptors with callbacks, and timers."""

    def __init__(self):
        self.selector = selectors.DefaultSelector()
        self.timers = []
        self.sequence = 0

    def watch(self, fd, events, callback):
        try:
            self.selector.modify(fd, events, callback)
        except KeyError:
            self.selector.register(fd, events, callback)

    def forget(self, fd):
        try:
            self.selector.unregister(fd)
        except (KeyError, ValueError):
            pass

    def at(self, when_ns, callback):
        self.sequence += 1
        heapq.heappush(self.timers, (when_ns, self.sequence, callback))

    def run_once(self, longest=0.2):
        wait = longest
        if self.timers:
            wait = max(0.0, min(longest, (self.timers[0][0] - now()) / 1e9))
        for key, events in self.selector.select(wait):
            key.data(events)
        while self.timers and self.timers[0][0] <= now():
            _, _, callback = heapq.heappop(self.timers)
            callback()


class Child:
    """What every child shares: the output until the menu, the keys and their echoes."""

    def __init__(self, loop):
        self.loop = loop
        self.opened_at = now()
        self.shown_at = 0
        self.ended = False
        self.failed = ""
        self.screen = bytearray()
        self.key_sent = 0  # when the key in flight was written, 0 for none
        self.echo = b""  # what is still to come of its echo
        self.first_byte = 0
        self.latencies = []
        self.typed = 0
        self.on_done = None  # called once a key's echo is whole

    def output(self, data):
        if not self.shown_at:
            self.screen += data
            if MENU in self.screen:
                self.shown_at = now()
                self.screen = bytearray()
            return
        if not self.key_sent:
            return
        if not self.first_byte:
            self.first_byte = now()
            self.latencies.append(self.first_byte - self.key_sent)
        self.echo = self.echo[len(data):] if self.echo.startswith(data) else b""
        if not self.echo:
            self.key_sent = self.first_byte = 0
            self.typed += 1
            if self.on_done:
                self.on_done(self)

    def type_key(self):
        key, echo = KEYS[self.typed % 2]
        self.echo = echo
        self.first_byte = 0
        self.key_sent = now()
        self.send_key(key)

    def finish(self, deadline):
        """What is left to do once closed: nothing, where a server has the trainer."""

    def fail(self, why):
        if not self.failed:
            self.failed = why
        self.ended = True


class PtyChild(Child):
    """The trainer on a pseudo-terminal that is its controlling terminal (the floor)."""

    def __init__(self, loop, trainer):
        super().__init__(loop)
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        path = os.ttyname(slave)
        os.close(slave)
        actions = [(os.POSIX_SPAWN_OPEN, 0, path, os.O_RDWR, 0),
                   (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)]
        self.pid = os.posix_spawn(trainer, [trainer], TRAINER_ENV, file_actions=actions,
                                  setsid=True)
        self.fd = master
        os.set_blocking(master, False)
        loop.watch(master, selectors.EVENT_READ, self.readable)

    def readable(self, _):
        try:
            data = os.read(self.fd, 65536)
        except OSError as error:
            if error.errno == errno.EAGAIN:
                return
            data = b""
        if not data:
            self.loop.forget(self.fd)
            os.close(self.fd)
            self.fd = -1
            self.fail("the trainer ended")
            return
        self.output(data)

    def send_key(self, key):
        os.write(self.fd, key)

    def close(self, abrupt=False):
        # Closing the master hangs the trainer's terminal up; it ends as at a hang-up.
        if self.fd >= 0:
            self.loop.forget(self.fd)
            os.close(self.fd)
            self.fd = -1
        self.ended = True

    def finish(self, deadline):
        """Reaps the trainer, killed by its id where the hang-up has not ended it by
        `deadline`."""
        while os.waitpid(self.pid, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                return
            time.sleep(0.001)


class Connection:
    """A non-blocking TCP connection with a send queue; `received` gets what comes."""

    def __init__(self, loop, address, connected, received, gone):
        self.loop, self.connected, self.received, self.gone = loop, connected, received, gone
        self.out = bytearray()
        self.open = False
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.fd = self.sock.fileno()
        try:
            self.sock.connect(address)
        except BlockingIOError:
            pass
        loop.watch(self.fd, selectors.EVENT_WRITE, self.ready)

    def ready(self, events):
        if not self.open:
            error = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if error:
                self.drop(os.strerror(error))
                return
            self.open = True
            self.connected()
        if events & selectors.EVENT_WRITE and self.out:
            self.flush()
        if events & selectors.EVENT_READ and self.fd >= 0:
            try:
                data = self.sock.recv(262144)
            except (BlockingIOError, InterruptedError):
                return
            except OSError as error:
                self.drop(str(error))
                return
            if not data:
                self.drop("closed by the server")
                return
            self.received(data)
        self.rewatch()

    def rewatch(self):
        if self.fd >= 0 and self.open:
            wanted = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.out else 0)
            self.loop.watch(self.fd, wanted, self.ready)

    def send(self, data):
        self.out += data
        if self.open:
            self.flush()
            self.rewatch()

    def flush(self):
        try:
            sent = self.sock.send(self.out)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as error:
            self.drop(str(error))
            return
        del self.out[:sent]

    def drop(self, why):
        if self.fd < 0:
            return
        self.loop.forget(self.fd)
        self.sock.close()
        self.fd = -1
        self.gone(why)

    def close(self):
        if self.fd >= 0:
            self.loop.forget(self.fd)
            self.sock.close()
            self.fd = -1


def frame(opcode, payload):
    """A client's WebSocket frame: final, masked."""
    mask = os.urandom(4)
    length = len(payload)
    if length < 126:
        head = struct.pack("!BB", 0x80 | opcode, 0x80 | length)
    elif length < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, length)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, length)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return head + mask + masked


class WebSocketChild(Child):
    """A session of zifferkauz-klasse, as the page opens it."""

    def __init__(self, loop, port):
        super().__init__(loop)
        self.port = port
        self.handshaken = False
        self.pending = bytearray()
        self.close_code = 0
        self.conn = Connection(loop, ("127.0.0.1", port), self.connected, self.received,
                               self.gone)

    def connected(self):
        key = base64.b64encode(os.urandom(16)).decode()
        host = f"127.0.0.1:{self.port}"
        self.conn.send((f"GET /session HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\n"
                        f"Upgrade: websocket\r\nConnection: Upgrade\r\n"
                        f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                       .encode())

    def received(self, data):
        self.pending += data
        if not self.handshaken:
            end = self.pending.find(b"\r\n\r\n")
            if end < 0:
                return
            if not self.pending.startswith(b"HTTP/1.1 101"):
                self.fail(bytes(self.pending[:40]).decode(errors="replace"))
                self.conn.close()
                return
            del self.pending[:end + 4]
            self.handshaken = True
            self.conn.send(frame(1, b"size 80 25"))
        self.frames()

    def frames(self):
        while len(self.pending) >= 2:
            opcode = self.pending[0] & 0x0F
            length = self.pending[1] & 0x7F
            start = 2
            if length == 126:
                if len(self.pending) < 4:
                    return
                length = struct.unpack_from("!H", self.pending, 2)[0]
                start = 4
            elif length == 127:
                if len(self.pending) < 10:
                    return
                length = struct.unpack_from("!Q", self.pending, 2)[0]
                start = 10
            if len(self.pending) < start + length:
                return
            payload = bytes(self.pending[start:start + length])
            del self.pending[:start + length]
            if opcode in (0, 2):
                self.output(payload)
            elif opcode == 9:
                self.conn.send(frame(10, payload))
            elif opcode == 8:
                self.close_code = struct.unpack("!H", payload[:2])[0] if payload else 1005
                self.fail(f"closed by the server ({self.close_code})")
                self.conn.close()
                return

    def gone(self, why):
        self.fail(why)

    def send_key(self, key):
        self.conn.send(frame(2, key))

    def close(self, abrupt=False):
        # A tab closed sends a close frame; a device gone does not.
        if not abrupt and self.conn.fd >= 0:
            try:
                self.conn.sock.send(frame(8, struct.pack("!H", 1001)))
            except OSError:
                pass
        self.conn.close()
        self.ended = True


class HttpRequests:
    """One keep-alive HTTP/1.1 connection for POSTs, one request at a time, as XMLHttpRequest
    makes them; `answered(body)` gets each answer's body."""

    def __init__(self, loop, port, answered, gone):
        self.loop, self.port, self.answered, self.gone = loop, port, answered, gone
        self.conn = None
        self.pending = bytearray()
        self.queued = None
        self.busy = False

    def post(self, body):
        self.busy = True
        host = f"127.0.0.1:{self.port}"
        request = (f"POST /? HTTP/1.1\r\nHost: {host}\r\nConnection: keep-alive\r\n"
                   f"Content-Length: {len(body)}\r\nCache-Control: no-cache\r\n"
                   f"Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
                   f"Accept: */*\r\nOrigin: http://{host}\r\nReferer: http://{host}/\r\n"
                   f"Accept-Encoding: gzip, deflate\r\n\r\n{body}").encode()
        if self.conn is None or self.conn.fd < 0:
            self.pending = bytearray()
            self.conn = Connection(self.loop, ("127.0.0.1", self.port), lambda: None,
                                   self.received, self.lost)
        self.conn.send(request)

    def received(self, data):
        self.pending += data
        end = self.pending.find(b"\r\n\r\n")
        if end < 0:
            return
        head = bytes(self.pending[:end]).decode("latin-1").split("\r\n")
        length = 0
        for line in head[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        if len(self.pending) < end + 4 + length:
            return
        body = bytes(self.pending[end + 4:end + 4 + length])
        del self.pending[:end + 4 + length]
        self.busy = False
        if not head[0].startswith("HTTP/1.1 200"):
            self.gone(head[0])
            return
        self.answered(body)

    def lost(self, why):
        if self.busy:
            self.gone(why)

    def abandon(self):
        """The request given up, as XMLHttpRequest's timeout does: its connection is closed."""
        if self.conn:
            self.conn.close()
        self.busy = False

    def close(self):
        self.abandon()


class ShellInABoxChild(Child):
    """A session of shellinaboxd, by the requests its page makes."""

    def __init__(self, loop, port):
        super().__init__(loop)
        self.port = port
        self.session = None
        self.form = "width=80&height=25"
        self.poll = HttpRequests(loop, port, self.polled, self.gone)
        self.keys = HttpRequests(loop, port, lambda body: self.keys_answered(), self.gone)
        self.waiting_keys = ""
        self.poll_sent = 0
        root = urllib.parse.quote(f"http://127.0.0.1:{port}/", safe="")
        self.poll.post(f"{self.form}&rooturl={root}")
        self.poll_sent = now()
        self.loop.at(self.poll_sent + int(POLL_TIMEOUT * 1e9), self.poll_timer(self.poll_sent))

    def poll_timer(self, sent):
        def expired():
            if self.ended or self.poll_sent != sent or not self.poll.busy:
                return
            self.poll.abandon()
            self.loop.at(now() + int(POLL_RETRY * 1e9), self.repoll)
        return expired

    def repoll(self):
        if self.ended or self.poll.busy:
            return
        self.poll.post(f"{self.form}&session={urllib.parse.quote(self.session, safe='')}")
        self.poll_sent = now()
        self.loop.at(self.poll_sent + int(POLL_TIMEOUT * 1e9), self.poll_timer(self.poll_sent))

    def polled(self, body):
        answer = json.loads(body)
        data = answer.get("data", "")
        if data:
            # The page's JSON carries the terminal's bytes as characters of the same codes.
            self.output(data.encode("latin-1", errors="replace"))
        session = answer.get("session")
        if not session or (self.session and session != self.session):
            self.fail("session closed")
            return
        self.session = session
        self.repoll()

    def gone(self, why):
        if not self.ended:
            self.fail(why)

    def send_key(self, key):
        self.waiting_keys += key.hex().upper()
        if not self.keys.busy:
            self.keys_answered()

    def keys_answered(self):
        if not self.waiting_keys or self.ended:
            return
        keys, self.waiting_keys = self.waiting_keys, ""
        self.keys.post(f"{self.form}&session={urllib.parse.quote(self.session, safe='')}"
                       f"&keys={keys}")

    def close(self, abrupt=False):
        # A tab closed takes its requests with it; the server ends the session in its own time.
        self.poll.close()
        self.keys.close()
        self.ended = True


def make_child(kind, loop, target):
    if kind == "pty":
        return PtyChild(loop, target)
    if kind == "klasse":
        return WebSocketChild(loop, target)
    return ShellInABoxChild(loop, target)


class Worker:
    """One process: its children and the orders from the benchmark."""

    def __init__(self, kind, target, orders, seed):
        self.kind, self.target, self.orders = kind, target, orders
        self.loop = Loop()
        self.children = []
        self.random = random.Random(seed)
        self.loop.watch(orders.fileno(), selectors.EVENT_READ, self.order)
        self.running = True

    def order(self, _):
        name, *arguments = self.orders.recv()
        self.orders.send(getattr(self, "do_" + name)(*arguments))

    def serve(self):
        while self.running:
            self.loop.run_once()

    def wait_for(self, done, timeout):
        deadline = time.monotonic() + timeout
        while not done() and time.monotonic() < deadline:
            self.loop.run_once(0.05)
        return done()

    def do_open(self, count, at_once, timeout):
        """Opens `count` children, `at_once` at a time, until each shows the menu or fails."""
        fresh = []
        while len(fresh) < count:
            waiting = [c for c in fresh if not c.shown_at and not c.ended]
            if len(waiting) < at_once:
                fresh.append(make_child(self.kind, self.loop, self.target))
            else:
                self.loop.run_once(0.05)
        self.wait_for(lambda: all(c.shown_at or c.ended for c in fresh), timeout)
        self.children += fresh
        shown = [c for c in fresh if c.shown_at]
        failed = [c.failed or "no menu in time" for c in fresh if not c.shown_at]
        return {"shown": len(shown), "failed": failed,
                "times": [c.shown_at - c.opened_at for c in shown]}

    def alive(self):
        return [c for c in self.children if c.shown_at and not c.ended]

    def do_type_burst(self, keys):
        """The worker's first child types `keys` keys, each as soon as the last one's echo is
        whole."""
        child = self.alive()[0]
        start = len(child.latencies)
        goal = child.typed + keys
        child.on_done = lambda c: c.type_key() if c.typed < goal else None
        child.type_key()
        self.wait_for(lambda: child.typed >= goal or child.ended, 60)
        child.on_done = None
        return {"latencies": child.latencies[start:], "lost": goal - child.typed}

    def do_type_paced(self, seconds, rate):
        """Every child types `rate` keys a second for `seconds`, each at its own moments (a
        random phase, the gaps varied by a fifth either way), a key never before the last one's
        echo is whole."""
        children = self.alive()
        gap = 1e9 / rate
        end = now() + int(seconds * 1e9)
        starts = {id(c): len(c.latencies) for c in children}
        typed = {id(c): c.typed for c in children}
        sent = {id(c): 0 for c in children}

        def next_key(child, after):
            def press():
                if child.ended or now() >= end:
                    return
                if child.key_sent:  # the last echo is not whole yet: as soon as it is
                    child.on_done = lambda c: (setattr(c, "on_done", None), press())
                    return
                sent[id(child)] += 1
                child.type_key()
                next_key(child, now() + int(gap * self.random.uniform(0.8, 1.2)))
            self.loop.at(after, press)

        for child in children:
            next_key(child, now() + int(gap * self.random.random()))
        self.wait_for(lambda: now() >= end, seconds + 5)
        self.wait_for(lambda: not any(c.key_sent and not c.ended for c in children), 5)
        latencies = [ns for c in children for ns in c.latencies[starts[id(c)]:]]
        done = sum(c.typed - typed[id(c)] for c in children)
        return {"latencies": latencies, "keys": done, "lost": sum(sent.values()) - done,
                "ended": sum(c.ended for c in children)}

    def do_idle(self, seconds):
        """Nothing typed for `seconds`, the connections kept as a browser keeps them."""
        self.wait_for(lambda: False, seconds)
        return {"ended": [c.failed for c in self.children if c.ended]}

    def do_close(self):
        abrupt = False
        for child in self.children:
            if not child.ended:
                child.close(abrupt)
            abrupt = not abrupt
        deadline = time.monotonic() + 2
        for child in self.children:
            child.finish(deadline)
        self.children = []
        return {}

    def do_churn(self, total, at_once, timeout):
        """`total` children opened and closed, `at_once` at a time: each closed as soon as it
        shows the menu, every other one by a close frame, the rest by dropping the connection."""
        opened = closed = 0
        failed = []
        live = []
        deadline = time.monotonic() + timeout
        while closed < total and time.monotonic() < deadline:
            while opened < total and len(live) < at_once:
                live.append(make_child(self.kind, self.loop, self.target))
                opened += 1
            self.loop.run_once(0.05)
            for child in [c for c in live if c.shown_at or c.ended]:
                if child.shown_at and not child.ended:
                    child.close(abrupt=closed % 2 == 1)
                else:
                    failed.append(child.failed)
                    child.close(abrupt=True)
                live.remove(child)
                closed += 1
        return {"closed": closed, "failed": failed}

    def do_exit(self):
        self.do_close()
        self.running = False
        return {}


def worker_main(kind, target, orders, seed):
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    Worker(kind, target, orders, seed).serve()


class Workers:
    """The worker processes of one kind of child, as the benchmark sees them."""

    def __init__(self, kind, target, count):
        context = multiprocessing.get_context("fork")
        self.pipes, self.processes = [], []
        for n in range(count):
            ours, theirs = context.Pipe()
            process = context.Process(target=worker_main, args=(kind, target, theirs, n),
                                      daemon=True)
            process.start()
            theirs.close()
            self.pipes.append(ours)
            self.processes.append(process)

    def tell(self, name, shares):
        """The order `name` to every worker, each with its own arguments; gives their answers."""
        for pipe, arguments in zip(self.pipes, shares):
            pipe.send((name, *arguments))
        return [pipe.recv() for pipe in self.pipes]

    def all(self, name, *arguments):
        return self.tell(name, [arguments] * len(self.pipes))

    def split(self, total):
        count = len(self.pipes)
        return [total // count + (1 if n < total % count else 0) for n in range(count)]

    def pids(self):
        return [p.pid for p in self.processes]

    def stop(self):
        self.all("exit")
        for process in self.processes:
            process.join(10)
