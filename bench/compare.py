#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every figure of the trainer beside the floor and the peer, measured side by side in one run.

The floor is bench/floor.c, built with the trainer's compiler flags: the least a program can do to
show the menu (and, with "echo", to echo a key). The peer is the `arithmetic` drill of Debian's
bsdgames (installed when missing and run as root; left out otherwise). Every program runs on a
pseudo-terminal that is its controlling terminal. Starts and typed keys take turns, round by
round and in a new order each round, so that a slow moment of the machine falls on all of them
alike. A key's echo latency runs from its write to the pty until its echo is read back.

Usage: bench/compare.py [--quick] [--binary PATH] [--rounds N] [--starts N] [--sessions N]
                        [--keys N]
Build the trainer first: cmake --preset release && cmake --build --preset release
"""
import argparse
import os
import pty
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = "/usr/games/arithmetic"
ENV = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm")
# The trainer's release flags (CMakeLists.txt): small code and the hardening flags.
FLAGS = ["-Os", "-fPIE", "-pie", "-fstack-protector-strong", "-fstack-clash-protection",
         "-fcf-protection", "-D_FORTIFY_SOURCE=2", "-Wl,-z,relro,-z,now"]


class Program:
    def __init__(self, name, argv, shown, echo_argv=None, echoes=True):
        self.name, self.argv, self.shown = name, argv, shown
        self.echo_argv = echo_argv or argv
        self.echoes = echoes  # the program echoes keys itself (the peer leaves it to the kernel)


def menu_shown(out):
    return out.endswith(b"Deine Wahl:\r\n")


def problem_shown(out):
    return out.rstrip().endswith(b"=")  # "a + b =" is the peer's first problem


def spawn(argv):
    """Starts argv in a new session on a new 80x25 pty, which becomes its controlling terminal:
    the child opens the terminal after setsid. posix_spawn keeps the harness's own cost small.
    Gives (pid, master fd, start time in ns)."""
    master, slave = pty.openpty()
    os.set_blocking(master, True)
    subprocess.run(["stty", "cols", "80", "rows", "25"], stdin=slave, check=True)
    path = os.ttyname(slave)
    os.close(slave)
    actions = [(os.POSIX_SPAWN_OPEN, 0, path, os.O_RDWR, 0),
               (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, ENV, file_actions=actions, setsid=True)
    return pid, master, start


def read_until(fd, done, timeout=10.0):
    out = b""
    deadline = time.monotonic() + timeout
    while not done(out):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TimeoutError(f"no expected output, got {out[-200:]!r}")
        out += os.read(fd, 65536)
    return out, time.perf_counter_ns()


def status_field(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def pss_kb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as stat:
        return int(stat.read().split()[0])


def stop(pid, fd):
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)


def starts(programs, rounds, count):
    """Time to the first full screen and the peak memory then, taking turns."""
    times = {p.name: [] for p in programs}
    hwm = {p.name: [] for p in programs}
    for p in programs:  # warm the page cache
        pid, fd, _ = spawn(p.argv)
        read_until(fd, p.shown)
        stop(pid, fd)
    # One start of each in turn, in a new order each round: a slow spell of the machine, or a
    # change in what its caches hold, falls on all of them alike, and none always comes first.
    for _ in range(rounds * count):
        for p in random.sample(programs, len(programs)):
            pid, fd, start = spawn(p.argv)
            _, at = read_until(fd, p.shown)
            hwm[p.name].append(status_field(pid, "VmHWM"))
            stop(pid, fd)
            times[p.name].append((at - start) / 1e3)
    return times, hwm


def idle_sessions(program, count):
    """PSS per session with `count` sessions of the program waiting at their first screen."""
    running = []
    try:
        for _ in range(count):
            pid, fd, _ = spawn(program.argv)
            running.append((pid, fd))
        for pid, fd in running:
            read_until(fd, program.shown)
        return sum(pss_kb(pid) for pid, _ in running) / count
    finally:
        for pid, fd in running:
            stop(pid, fd)


def typing(pid, fd, program, keys):
    """Types `keys` keys one at a time (a digit, then Backspace), each after the last one's echo.
    Gives each key's echo latency in ns: from the write of the key to the pty until the first
    byte of its echo is read back."""
    latencies = []
    for i in range(keys):
        key = b"7" if i % 2 == 0 else b"\x7f"
        start = time.perf_counter_ns()
        os.write(fd, key)
        _, at = read_until(fd, lambda out: len(out) > 0)
        latencies.append(at - start)
    return latencies


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def per_key_cpu(programs, keys, chunk=50):
    """Processor time and echo latency per typed key. The programs run side by side and take
    turns, `chunk` keys each and in a new order each round, so that a slow spell of the machine
    falls on all of them alike. Gives {name: (us of processor time, [latencies in ns])}."""
    sessions = []
    # All on one processor and the harness on another: whether a key's wake-up crosses
    # processors would otherwise weigh more than the program.
    cpus = sorted(os.sched_getaffinity(0))
    home = set(cpus)
    if len(cpus) > 1:
        os.sched_setaffinity(0, {cpus[0]})
    for p in programs:
        pid, fd, _ = spawn(p.echo_argv)
        if len(cpus) > 1:
            os.sched_setaffinity(pid, {cpus[-1]})
        read_until(fd, p.shown)
        typing(pid, fd, p, 50)
        sessions.append((p, pid, fd))
    used = {p.name: 0 for p in programs}
    latencies = {p.name: [] for p in programs}
    for _ in range(max(1, keys // chunk)):
        for p, pid, fd in random.sample(sessions, len(sessions)):
            before = cpu_ns(pid)
            latencies[p.name] += typing(pid, fd, p, chunk)
            used[p.name] += cpu_ns(pid) - before
    for _, pid, fd in sessions:
        stop(pid, fd)
    os.sched_setaffinity(0, home)
    typed = max(1, keys // chunk) * chunk
    return {name: (ns / typed / 1e3, latencies[name]) for name, ns in used.items()}


def traced_calls(program, keys, tmp):
    """System calls (and writes) before the first wait for a key, and per typed key, as strace
    sees them."""
    log = os.path.join(tmp, "trace")
    strace = shutil.which("strace")
    pid, fd, _ = spawn([strace, "-qq", "-o", log] + program.echo_argv)
    read_until(fd, program.shown)
    time.sleep(0.2)
    typing(pid, fd, program, keys)
    time.sleep(0.2)
    stop(pid, fd)
    with open(log) as trace:
        lines = [line for line in trace if not line.startswith(("+++", "---"))]
    # The first wait for a key comes after the first screen; a read may be the wait itself, on
    # whichever descriptor of the terminal the program reads.
    waits = ("read(", "ppoll(", "poll(", "select(", "pselect6(", "epoll_wait(", "epoll_pwait(")
    shown = next((i for i, line in enumerate(lines) if line.startswith("write(")), 0)
    first = next((i for i, line in enumerate(lines) if i > shown and line.startswith(waits)),
                 len(lines))
    before = lines[:first]
    after = lines[first:]
    return len(before), sum(line.startswith("write(") for line in before), len(after) / keys


def stripped_kb(path):
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "b")
        shutil.copy(path, copy)
        subprocess.run(["strip", copy], check=True)
        return os.path.getsize(copy) / 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "release",
                                                         "zifferkauz"))
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--starts", type=int, default=1000)
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--keys", type=int, default=2000)
    parser.add_argument("--quick", action="store_true", help="a short run, to see that it works")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.starts, args.sessions, args.keys = 2, 20, 10, 100
    trainer = os.path.abspath(args.binary)

    with tempfile.TemporaryDirectory() as tmp:
        floor = os.path.join(tmp, "floor")
        subprocess.run(["cc"] + FLAGS + ["-o", floor, os.path.join(HERE, "floor.c")], check=True)
        programs = [Program("floor", [floor], menu_shown, [floor, "echo"]),
                    Program("zifferkauz", [trainer], menu_shown)]
        # The floor with the wait a race-free signal design makes before each read: typed at
        # beside the others, shown below the table.
        waiting = Program("floor with a wait", [floor], menu_shown, [floor, "echo-wait"])
        if not os.path.exists(PEER) and os.geteuid() == 0 and shutil.which("apt-get"):
            # Through the tools' waiting install: another program may be using the package manager.
            subprocess.run([os.path.join(HERE, "..", "tools", "install-packages"), "bsdgames"],
                           check=False,
                           stdout=subprocess.DEVNULL,
                           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if os.path.exists(PEER):
            programs.append(Program("peer", [PEER], problem_shown, echoes=False))
        else:
            print(f"{PEER} not found (apt-get install bsdgames): the peer is left out\n")

        times, hwm = starts(programs, args.rounds, args.starts)
        cpu = per_key_cpu(programs + [waiting], args.keys)
        rows = {}
        for p in programs:
            calls, writes, per_key = (traced_calls(p, min(args.keys, 200), tmp)
                                      if shutil.which("strace") else (0, 0, 0))
            rows[p.name] = {
                "start": statistics.median(times[p.name]),
                "hwm": statistics.median(hwm[p.name]),
                "pss": idle_sessions(p, args.sessions),
                "size": stripped_kb(p.argv[0]),
                "calls": calls, "writes": writes, "per_key": per_key,
                "cpu": cpu[p.name][0],
                "echo": statistics.median(cpu[p.name][1]) / 1e3,
                "echo99": percentile(cpu[p.name][1], 0.99) / 1e3,
            }

    base = rows["floor"]
    print(f"{args.rounds} x {args.starts} starts taking turns, {args.sessions} idle sessions, "
          f"{args.keys} typed keys; ratios to the floor in brackets")
    header = ["figure"] + [p.name for p in programs]
    table = [
        ("start-up to the first full screen (median)",
         lambda r: f"{r['start']:.0f} us ({r['start'] / base['start']:.2f})"),
        ("peak RSS (VmHWM, median)",
         lambda r: f"{r['hwm']:.0f} kB ({r['hwm'] / base['hwm']:.2f})"),
        ("PSS per idle session", lambda r: f"{r['pss']:.1f} kB ({r['pss'] / base['pss']:.2f})"),
        ("stripped size", lambda r: f"{r['size']:.1f} kB ({r['size'] / base['size']:.2f})"),
        ("system calls before the first wait for a key",
         lambda r: f"{r['calls']} ({r['writes']} write{'s' if r['writes'] != 1 else ''})"),
        ("system calls per typed key", lambda r: f"{r['per_key']:.2f}"),
        ("processor time per typed key",
         lambda r: f"{r['cpu']:.1f} us ({r['cpu'] / base['cpu']:.2f})"),
        ("echo latency per typed key (median)",
         lambda r: f"{r['echo']:.1f} us ({r['echo'] / base['echo']:.2f})"),
        ("echo latency per typed key (99th percentile)",
         lambda r: f"{r['echo99']:.1f} us ({r['echo99'] / base['echo99']:.2f})"),
    ]
    cells = [header] + [[label] + [show(rows[p.name]) for p in programs] for label, show in table]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header))]
    for n, row in enumerate(cells):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
        if n == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    waited, waited_echo = cpu[waiting.name]
    print(f"\nthe floor with an epoll wait before each read, per typed key: processor time "
          f"{waited:.1f} us ({waited / base['cpu']:.2f}), echo latency median "
          f"{statistics.median(waited_echo) / 1e3:.1f} us "
          f"({statistics.median(waited_echo) / 1e3 / base['echo']:.2f}), 99th percentile "
          f"{percentile(waited_echo, 0.99) / 1e3:.1f} us "
          f"({percentile(waited_echo, 0.99) / 1e3 / base['echo99']:.2f})")


if __name__ == "__main__":
    sys.exit(main())
