#!/usr/bin/env python3
"""Start-up time, peak memory, binary size and echo latency of the trainer in a terminal (a pty),
side by side with the floor (bench/floor.c: a C program that only writes the same menu screen)
and a peer (the `arithmetic` drill of Debian's bsdgames, /usr/games/arithmetic).

Usage: bench/startup.py [path/to/zifferkauz] [runs]
Build the trainer first (cmake --workflow --preset package builds build/release/zifferkauz).
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINER = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(HERE, "..", "build", "release", "zifferkauz"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
PEER = "/usr/games/arithmetic"


ENV = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm")


def spawn(argv):
    """Starts argv on a new 80x25 pty; gives (pid, master fd, start time in ns). posix_spawn
    (vfork and exec) keeps the harness's own cost out of the start-up time."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    actions = [(os.POSIX_SPAWN_DUP2, slave, n) for n in (0, 1, 2)]
    actions += [(os.POSIX_SPAWN_CLOSE, master), (os.POSIX_SPAWN_CLOSE, slave)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, ENV, file_actions=actions, setsid=True)
    os.close(slave)
    return pid, master, start


def read_until(fd, done, timeout=5.0):
    """Reads the pty until done(output) holds; gives (output, time in ns when it held)."""
    out = b""
    deadline = time.monotonic() + timeout
    while not done(out):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise TimeoutError(f"no expected output, got {out[-200:]!r}")
        out += os.read(fd, 65536)
    return out, time.perf_counter_ns()


def peak_rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def stop(pid, fd):
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)


def menu_shown(out):
    return out.endswith(b"Deine Wahl:\r\n")


def problem_shown(out):
    return out.rstrip().endswith(b"=")  # "a + b =" is the peer's first problem


def start_once(argv, shown):
    """One start: the time (ms) until the first screen stands, and the peak memory then."""
    pid, fd, start = spawn(argv)
    _, at = read_until(fd, shown)
    rss = peak_rss_kb(pid)
    stop(pid, fd)
    return (at - start) / 1e6, rss


def measure_starts(programs):
    """Starts every program RUNS times, taking turns, so that a slow moment of the machine
    falls on all of them alike."""
    times = {name: [] for name, _, _ in programs}
    rss = {name: [] for name, _, _ in programs}
    for name, argv, shown in programs:
        start_once(argv, shown)  # warm the page cache
    for _ in range(RUNS):
        for name, argv, shown in programs:
            t, r = start_once(argv, shown)
            times[name].append(t)
            rss[name].append(r)
    return times, {name: statistics.median(values) for name, values in rss.items()}


def measure_echo(argv, shown, keys=2000):
    """Time (ms) from a key written to the terminal to its echo read back."""
    pid, fd, _ = spawn(argv)
    read_until(fd, shown)
    delays = []
    for i in range(keys):
        # A digit, then Backspace, so that the line never fills up. The echo is written at once
        # in one piece; its first bytes back end the wait.
        key = b"7" if i % 2 == 0 else b"\x7f"
        start = time.perf_counter_ns()
        os.write(fd, key)
        out, at = read_until(fd, lambda out: len(out) > 0)
        if key == b"7" and out != b"7":
            raise RuntimeError(f"unexpected echo {out!r}")
        delays.append((at - start) / 1e6)
    stop(pid, fd)
    return delays


def size_kb(path):
    """Size of the binary as shipped: stripped, as a Debian package installs it."""
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "b")
        shutil.copy(path, copy)
        subprocess.run(["strip", copy], check=True)
        return os.path.getsize(copy) / 1024


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        floor = os.path.join(tmp, "floor")
        subprocess.run(["cc", "-O2", "-o", floor, os.path.join(HERE, "floor.c")], check=True)
        programs = [("floor (C)", [floor], menu_shown), ("zifferkauz", [TRAINER], menu_shown)]
        if not os.path.exists(PEER) and os.geteuid() == 0 and shutil.which("apt-get"):
            subprocess.run(["apt-get", "install", "-y", "-q", "bsdgames"], check=False,
                           stdout=subprocess.DEVNULL, env=dict(os.environ,
                                                              DEBIAN_FRONTEND="noninteractive"))
        if os.path.exists(PEER):
            programs.append(("arithmetic (peer)", [PEER], problem_shown))
        else:
            print(f"{PEER} not found (apt-get install bsdgames): peer left out\n")

        times, rss = measure_starts(programs)
        results = {name: (times[name], rss[name], size_kb(argv[0]),
                          measure_echo(argv, shown) if name == "zifferkauz" else None)
                   for name, argv, shown in programs}

    base_t = statistics.median(results["floor (C)"][0])
    base_rss = results["floor (C)"][1]
    base_size = results["floor (C)"][2]
    print(f"start-up to the first screen shown, {RUNS} runs each, in a pty")
    print(f"{'program':<20}{'median ms':>10}{'p90 ms':>9}{'ratio':>7}"
          f"{'peak RSS kB':>13}{'ratio':>7}{'size kB':>9}{'ratio':>7}")
    for name, (times, rss, size, _) in results.items():
        med = statistics.median(times)
        print(f"{name:<20}{med:>10.3f}{pct(times, 0.9):>9.3f}{med / base_t:>7.2f}"
              f"{rss:>13.0f}{rss / base_rss:>7.2f}{size:>9.1f}{size / base_size:>7.2f}")
    echo = results["zifferkauz"][3]
    print(f"\necho latency of a key, {len(echo)} keys: median {statistics.median(echo):.3f} ms, "
          f"p99 {pct(echo, 0.99):.3f} ms, max {max(echo):.3f} ms")


if __name__ == "__main__":
    main()
