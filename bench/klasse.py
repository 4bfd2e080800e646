#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The class server's figures beside shellinabox's and a local pseudo-terminal's, measured side by
side in one run.

The same trainer serves every child three ways: on a pseudo-terminal of the benchmark's own (the
floor: no server between), through zifferkauz-klasse (a WebSocket each, as the page opens it),
and through Debian's shellinabox (`shellinaboxd -t -s /:nobody:nogroup:/:TRAINER`, its HTTP
requests as its page makes them; installed when missing, started by the benchmark on a port of
its own and ended by its process id). Each is started afresh for each count of children, in a
new order each time.

- memory per child: the PSS (/proc/PID/smaps_rollup) of the server's processes divided by the
  children, and of the trainers, with the children at their first screen;
- processor time (utime+stime, and the scheduler's own count in ns) of the server's processes
  and the trainers over a quiet interval before the class server's first ping and over one with
  the pings, and while every child types;
- key to echo: one child typing, then every child typing at once;
- the page in Chromium (bench/klasse_chromium.py): bytes and time to the first screen, first
  with an empty cache and then again with it;
- sessions opened and closed against zifferkauz-klasse: its descriptors, pseudo-terminals,
  processes and memory before and after (the run fails unless they are flat).

Usage: bench/klasse.py [--quick] [--trainer PATH] [--server PATH] [--children 30,500]
                       [--between 7] [--quiet 30] [--typing 20] [--rate 3] [--keys 2000]
                       [--loads 10] [--sessions 10000]
The trainer is the release build and the server the default preset's; either is built when
missing.
"""
import argparse
import os
import random
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing of the benchmark's own left in the tree
import klasse_children  # noqa: E402
import klasse_chromium  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")
KINDS = ["pty", "klasse", "shellinabox"]
TITLES = {"pty": "local pty", "klasse": "zifferkauz-klasse", "shellinabox": "shellinabox"}


# --- the processes -----------------------------------------------------------------------------

def parents():
    """{pid: parent pid} of every process."""
    found = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as stat:
                    found[int(name)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    return found


def descendants(roots):
    tree = parents()
    found, todo = [], list(roots)
    while todo:
        pid = todo.pop()
        children = [child for child, parent in tree.items() if parent == pid]
        found += children
        todo += children
    return found


def executable(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe")
    except OSError:
        return ""


def field_kb(pid, name, file="smaps_rollup"):
    try:
        with open(f"/proc/{pid}/{file}") as values:
            for line in values:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu(pids):
    """utime+stime in clock ticks, and the scheduler's time on the processor in ns, summed."""
    ticks = ns = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/schedstat") as sched:
                ns += int(sched.read().split()[0])
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks, ns


def spent(before, after):
    """What each of (the server's processes, the trainers) took between two readings of cpu()."""
    return [(a[0] - b[0], a[1] - b[1]) for b, a in zip(before, after)]


def descriptors(pid):
    """The process's open descriptors, and how many of them are pseudo-terminals."""
    names = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            names.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return len(names), sum("ptmx" in n or n.startswith("/dev/pts/") for n in names)


# --- the servers -------------------------------------------------------------------------------

class Server:
    """One of the three ways to the trainer, started afresh; which processes are its own and
    which are the trainers."""

    def __init__(self, kind, trainer, server):
        self.kind, self.trainer, self.pid, self.target = kind, trainer, None, trainer
        self.process = self.log = None
        if kind == "klasse":
            self.start_klasse(server)
        elif kind == "shellinabox":
            self.start_shellinabox()

    def start_klasse(self, server):
        # Every child comes from 127.0.0.1 here: the cap per address is raised to the cap in all.
        # Its log (counts and errors) is kept for the end.
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [server, "--listen", "127.0.0.1:0", "--trainer", self.trainer,
             "--max-sessions", "500", "--max-per-address", "500"],
            stdout=subprocess.PIPE, stderr=self.log)
        self.pid = self.process.pid
        printed = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if not select.select([self.process.stdout], [], [], 1)[0]:
                continue
            data = os.read(self.process.stdout.fileno(), 4096)
            printed += data
            found = re.search(rb"http://localhost:(\d+)/", printed)
            if found:
                self.target = int(found.group(1))
                return
            if not data:
                break
        self.stop()
        raise RuntimeError("zifferkauz-klasse printed no address")

    def start_shellinabox(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        # utmp is left alone: the machine's logins are no business of a benchmark.
        self.process = subprocess.Popen(
            [shutil.which("shellinaboxd"), "-t", "-p", str(port), "--localhost-only",
             "--disable-utmp-logging", "-q", "-s", f"/:nobody:nogroup:/:{self.trainer}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        self.target = port
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), 0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("shellinaboxd did not listen")

    def processes(self, workers):
        """(the server's own processes, the trainers)."""
        if self.kind == "pty":
            return [], descendants(workers)
        found = descendants([self.pid])
        trainers = [pid for pid in found if executable(pid) == self.trainer]
        return [self.pid] + [pid for pid in found if pid not in trainers], trainers

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            if self.process.stdout:
                self.process.stdout.close()
            self.process = None

    def opened(self):
        """The sessions the class server counted since its start, from its last log line (once
        it has ended)."""
        self.log.seek(0)
        counts = re.findall(rb"(\d+) seit dem Start", self.log.read())
        return int(counts[-1]) if counts else -1


# --- the measures ------------------------------------------------------------------------------

def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def worker_count(children):
    return max(1, min(4, children // 10))


def open_children(workers, count):
    answers = workers.tell("open", [(n, 25, 120) for n in workers.split(count)])
    failed = [why for a in answers for why in a["failed"]]
    times = [t for a in answers for t in a["times"]]
    return sum(a["shown"] for a in answers), failed, times


def memory(server, workers, children):
    own, trainers = server.processes(workers.pids())
    server_kb = sum(field_kb(pid, "Pss") for pid in own)
    trainer_kb = sum(field_kb(pid, "Pss") for pid in trainers)
    return {"per_child": (server_kb + trainer_kb) / children, "server": server_kb,
            "server_processes": len(own), "trainer": trainer_kb / max(1, len(trainers)),
            "trainers": len(trainers)}


def idle(server, workers, seconds):
    """Processor time of (the server's processes, the trainers) over `seconds` of quiet, and the
    children that ended meanwhile."""
    own, trainers = server.processes(workers.pids())
    before = cpu(own), cpu(trainers)
    ended = [e for a in workers.all("idle", seconds) for e in a["ended"]]
    after = cpu(own), cpu(trainers)
    return spent(before, after), ended


def crowd(kind, args, count):
    """`count` children of one kind at their first screen: memory, a quiet interval, then all of
    them typing."""
    server = Server(kind, args.trainer, args.server)
    workers = None
    try:
        own, _ = server.processes([])
        empty_kb = sum(field_kb(pid, "Pss") for pid in own)
        workers = klasse_children.Workers(kind, server.target, worker_count(count))
        began = time.monotonic()
        shown, failed, open_times = open_children(workers, count)
        time.sleep(1)  # the starts' own work over
        row = {"shown": shown, "failed": failed, "empty": empty_kb,
               "open": statistics.median(open_times) / 1e6 if open_times else 0}
        row.update(memory(server, workers, count))
        # The first ping comes --ping (10) seconds after a child's last message, the size message
        # just after it opened: until then the class server has nothing to do. Then the whole
        # quiet interval, the pings in it.
        row["quiet_before"] = min(args.between, max(0.0, 9.5 - (time.monotonic() - began)))
        row["between"] = idle(server, workers, row["quiet_before"])
        row["idle"] = idle(server, workers, args.quiet) if args.quiet else None
        own, trainers = server.processes(workers.pids())
        before = cpu(own), cpu(trainers)
        typed = workers.all("type_paced", args.typing, args.rate)
        after = cpu(own), cpu(trainers)
        keys = sum(a["keys"] for a in typed)
        row["keys"] = keys
        row["lost"] = sum(a["lost"] for a in typed)
        row["typing"] = spent(before, after)
        row["latencies"] = [ns for a in typed for ns in a["latencies"]]
        workers.all("close")
        return row
    finally:
        if workers:
            workers.stop()
        server.stop()


def one_typing(args):
    """One child of each kind, typing in turn, 50 keys at a time, each key as soon as the last
    one's echo is whole."""
    servers, workers = {}, {}
    try:
        for kind in KINDS:
            servers[kind] = Server(kind, args.trainer, args.server)
            workers[kind] = klasse_children.Workers(kind, servers[kind].target, 1)
            shown, failed, _ = open_children(workers[kind], 1)
            if not shown:
                raise RuntimeError(f"{kind}: no first screen ({failed})")
            workers[kind].all("type_burst", 50)  # warm
        latencies = {kind: [] for kind in KINDS}
        used = {kind: [(0, 0), (0, 0)] for kind in KINDS}
        for _ in range(max(1, args.keys // 50)):
            for kind in random.sample(KINDS, len(KINDS)):
                own, trainers = servers[kind].processes(workers[kind].pids())
                before = cpu(own), cpu(trainers)
                latencies[kind] += workers[kind].all("type_burst", 50)[0]["latencies"]
                after = cpu(own), cpu(trainers)
                used[kind] = [(u[0] + d[0], u[1] + d[1])
                              for u, d in zip(used[kind], spent(before, after))]
        return {kind: (latencies[kind], used[kind]) for kind in KINDS}
    finally:
        for kind in workers:
            workers[kind].stop()
        for kind in servers:
            servers[kind].stop()


def page_loads(args, chromium):
    """Each server's page loaded in a fresh Chromium, `loads` times each in turn: the first load
    with an empty cache, the second with the first's."""
    selectors = {"klasse": ".xterm-rows", "shellinabox": "#vt100"}
    results = {kind: {"first": [], "again": [], "first_paths": {}, "again_paths": {}}
               for kind in selectors}
    servers = {kind: Server(kind, args.trainer, args.server) for kind in selectors}
    try:
        for _ in range(args.loads):
            for kind in random.sample(list(selectors), len(selectors)):
                url = f"http://127.0.0.1:{servers[kind].target}/"
                browser = klasse_chromium.Browser(chromium)
                try:
                    browser.open_page(selectors[kind])
                    for load in ("first", "again"):
                        ms, (total, paths), (loaded, ended) = browser.load(url)
                        results[kind][load].append((ms, total, loaded, ended))
                        results[kind][load + "_paths"] = paths
                finally:
                    browser.close()
    finally:
        for server in servers.values():
            server.stop()
    return results


def churn(args):
    """Sessions opened and closed against zifferkauz-klasse; what it holds before and after."""
    server = Server("klasse", args.trainer, args.server)
    workers = None
    try:
        def holdings():
            fds, ptys = descriptors(server.pid)
            return {"fds": fds, "ptys": ptys, "processes": len(descendants([server.pid])),
                    "rss": field_kb(server.pid, "VmRSS", "status"),
                    "pss": field_kb(server.pid, "Pss")}
        before = holdings()
        workers = klasse_children.Workers("klasse", server.target, 4)
        start = time.monotonic()
        answers = workers.tell("churn", [(n, 25, 600) for n in workers.split(args.sessions)])
        took = time.monotonic() - start
        deadline = time.monotonic() + 10
        while descendants([server.pid]) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        after = holdings()
        failed = [why for a in answers for why in a["failed"]]
        workers.stop()
        workers = None
        server.stop()
        return {"before": before, "after": after, "took": took, "failed": failed,
                "closed": sum(a["closed"] for a in answers), "counted": server.opened()}
    finally:
        if workers:
            workers.stop()
        server.stop()


# --- what is needed ----------------------------------------------------------------------------

def install(packages):
    """Debian's packages, where missing, through the tools' waiting install (as root only)."""
    if os.geteuid() == 0 and shutil.which("apt-get"):
        subprocess.run([os.path.join(ROOT, "tools", "install-packages")] + packages,
                       check=False, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def build(path, preset, target):
    if os.access(path, os.X_OK):
        return
    subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", preset, "--target", target], cwd=ROOT,
                   check=True, stdout=subprocess.DEVNULL)


# --- the figures -------------------------------------------------------------------------------

def us(ns):
    return f"{ns / 1e3:.0f} us"


def table(header, rows):
    cells = [header] + rows
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    for n, row in enumerate(cells):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")


def cpu_cell(pair, keys=None):
    (server_ticks, server_ns), (trainer_ticks, trainer_ns) = pair
    ticks, ns = server_ticks + trainer_ticks, server_ns + trainer_ns
    if keys is None:
        return (f"{ticks * TICK_MS:.0f} ms ({ns / 1e6:.2f} ms: server {server_ns / 1e6:.2f}, "
                f"trainers {trainer_ns / 1e6:.2f})")
    return (f"{ns / keys / 1e3:.1f} us/key (server {server_ns / keys / 1e3:.1f}, trainer "
            f"{trainer_ns / keys / 1e3:.1f}; {ticks * TICK_MS:.0f} ms for {keys} keys)")


def crowd_rows(args, crowds):
    def memory_cell(r, count):
        return (f"{r['per_child']:.0f} kB (server {r['server']} kB in {r['server_processes']} / "
                f"{count} + trainer {r['trainer']:.0f} kB)")

    def echo_cell(r):
        values = r["latencies"]
        return f"{us(statistics.median(values))}, {us(percentile(values, .99))}" if values else "-"

    rows = []
    for count, by_kind in crowds:
        def row(label, show):
            rows.append([label] + [show(by_kind[k]) if k in by_kind else "-" for k in KINDS])
        row(f"memory per child, {count} children (PSS)", lambda r: memory_cell(r, count))
        row(f"the server alone, 0 and {count} children",
            lambda r: f"{r['empty']} -> {r['server']} kB" if r["server_processes"] else "-")
        row(f"processor time, {count} children idle {args.between:g} s before the first ping",
            lambda r: cpu_cell(r["between"][0]) + (
                f" in {r['quiet_before']:.1f} s" if r["quiet_before"] < args.between else ""))
        if args.quiet:
            row(f"processor time, {count} children idle {args.quiet:g} s more",
                lambda r: cpu_cell(r["idle"][0]))
        row(f"processor time, {count} children typing",
            lambda r: cpu_cell(r["typing"], max(1, r["keys"])))
        row(f"key to echo, {count} children typing: median, 99th", echo_cell)
        row(f"first screens, {count} opened 25 at a time a worker (median)",
            lambda r: f"{r['open']:.1f} ms ({r['shown']} shown)")
    return rows


def page_rows(pages):
    def cell(kind, load, what):
        if kind not in pages:
            return "-"
        values = pages[kind][load]
        if what == "bytes":
            return f"{statistics.median(v[1] for v in values) / 1000:.1f} kB"
        return f"{statistics.median(v[0] for v in values):.0f} ms"
    loads = len(pages[next(iter(pages))]["first"]) if pages else 0
    return [
        ["the page's weight to the first screen, empty cache"] + [
            cell(k, "first", "bytes") for k in KINDS],
        ["the page's weight to the first screen, cached"] + [
            cell(k, "again", "bytes") for k in KINDS],
        [f"time to the first screen in Chromium, empty cache (median of {loads})"] + [
            cell(k, "first", "ms") for k in KINDS],
        [f"time to the first screen in Chromium, cached (median of {loads})"] + [
            cell(k, "again", "ms") for k in KINDS],
    ]


def report(args, crowds, single, pages, churned):
    print(f"trainer {args.trainer}\nserver {args.server}\n{os.cpu_count()} processors; children "
          f"type {args.rate:g} keys a second each for {args.typing:g} s; pages loaded "
          f"{args.loads} times each\n")
    rows = [["key to echo, 1 child: median, 99th percentile"] + [
        f"{us(statistics.median(single[k][0]))}, {us(percentile(single[k][0], .99))}"
        for k in KINDS],
        ["processor time, 1 child typing"] + [
            cpu_cell(single[k][1], len(single[k][0])) for k in KINDS]]
    rows += crowd_rows(args, crowds)
    if pages:
        rows += page_rows(pages)
    table(["figure"] + [TITLES[k] for k in KINDS], rows)
    for kind in pages:
        for load in ("first", "again"):
            paths = ", ".join(f"{p} {b}" for p, b in pages[kind][load + "_paths"].items())
            loaded = statistics.median(v[2] for v in pages[kind][load])
            ended = statistics.median(v[3] for v in pages[kind][load])
            print(f"\n{TITLES[kind]}, {'empty cache' if load == 'first' else 'cached'}: "
                  f"DOMContentLoaded at {loaded:.0f} ms, load at {ended:.0f} ms (medians, 0: "
                  f"not before the first screen); bytes of the last load: {paths}")
    for count, by_kind in crowds:
        for kind, row in by_kind.items():
            ended = row["between"][1] + (row["idle"][1] if row["idle"] else [])
            if row["failed"] or row["lost"] or ended:
                print(f"\n{TITLES[kind]}, {count} children: {len(row['failed'])} without a "
                      f"first screen {row['failed'][:3]}, {row['lost']} keys without an echo, "
                      f"{len(ended)} ended while idle {ended[:3]}")
    b, a = churned["before"], churned["after"]
    print(f"\n{churned['closed']} sessions opened and closed against zifferkauz-klasse in "
          f"{churned['took']:.1f} s ({churned['counted']} counted by the server, "
          f"{len(churned['failed'])} failed"
          f"{' ' + str(churned['failed'][:3]) if churned['failed'] else ''}), before -> after:")
    table(["descriptors", "pseudo-terminals", "processes", "RSS", "PSS"],
          [[f"{b['fds']} -> {a['fds']}", f"{b['ptys']} -> {a['ptys']}",
            f"{b['processes']} -> {a['processes']}", f"{b['rss']} -> {a['rss']} kB",
            f"{b['pss']} -> {a['pss']} kB"]])
    flat = all(b[k] == a[k] for k in ("fds", "ptys", "processes"))
    print("flat" if flat else "NOT FLAT")
    return 0 if flat else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--trainer", default=os.path.join(ROOT, "build", "release", "zifferkauz"))
    parser.add_argument("--server", default=os.path.join(ROOT, "build", "default", "klasse",
                                                         "zifferkauz-klasse"))
    parser.add_argument("--children", default="30,500")
    parser.add_argument("--between", type=float, default=7,
                        help="seconds of quiet before the class server's first ping")
    parser.add_argument("--quiet", type=float, default=30,
                        help="seconds of quiet after those, the pings in them (0: none)")
    parser.add_argument("--typing", type=float, default=20, help="seconds of typing")
    parser.add_argument("--rate", type=float, default=3, help="keys a second each child types")
    parser.add_argument("--keys", type=int, default=2000, help="keys typed by one child")
    parser.add_argument("--loads", type=int, default=10, help="page loads in Chromium each")
    parser.add_argument("--sessions", type=int, default=10000, help="sessions opened and closed")
    parser.add_argument("--quick", action="store_true", help="a short run, to see that it works")
    args = parser.parse_args()
    if args.quick:
        args.children, args.between, args.quiet, args.typing = "30,60", 3, 0, 3
        args.keys, args.loads, args.sessions = 200, 1, 300
    defaults = parser.parse_args([])
    if args.trainer == defaults.trainer:
        build(args.trainer, "release", "zifferkauz")
    if args.server == defaults.server:
        build(args.server, "default", "zifferkauz-klasse")
    args.trainer, args.server = os.path.realpath(args.trainer), os.path.realpath(args.server)
    install(["shellinabox", "chromium"])
    if not shutil.which("shellinaboxd"):
        print("shellinaboxd not found (apt-get install shellinabox): the peer is needed")
        return 1
    chromium = klasse_chromium.find_chromium()
    counts = [int(n) for n in args.children.split(",")]
    if max(counts) > 500:
        parser.error("at most 500 children: the class server's cap in all")

    crowds = []
    for count in counts:
        by_kind = {}
        for kind in random.sample(KINDS, len(KINDS)):
            by_kind[kind] = crowd(kind, args, count)
        crowds.append((count, by_kind))
    single = one_typing(args)
    pages = page_loads(args, chromium) if chromium else {}
    if not chromium:
        print("chromium not found (apt-get install chromium): the page's figures are left out\n")
    churned = churn(args)
    return report(args, crowds, single, pages, churned)


if __name__ == "__main__":
    sys.exit(main())
