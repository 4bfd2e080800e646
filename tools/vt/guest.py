# SPDX-License-Identifier: GPL-3.0-or-later
"""The guest of the console check: a QEMU machine booted from a kernel and an initramfs, its
serial shell (tools/vt/guest.sh) and its monitor (QMP), through which keys are typed."""
import json
import os
import socket
import subprocess
import time

BOOT_TIMEOUT = 300  # seconds; a kernel under TCG on a busy machine boots in well under a minute
ANSWER_TIMEOUT = 60  # seconds for one command of the serial shell


class GuestError(Exception):
    pass


def pack_initramfs(root, out_path):
    """Writes the tree under `root` as a newc cpio archive, the format the kernel unpacks."""
    entries = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            entries.append(os.path.join(dirpath, name))
    with open(out_path, "wb") as out:
        for ino, path in enumerate(entries, start=1):
            st = os.lstat(path)
            name = os.path.relpath(path, root).encode() + b"\0"
            if os.path.islink(path):
                data = os.readlink(path).encode()
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            else:
                data = b""
            _cpio_entry(out, ino, st.st_mode, len(data), name, data)
        _cpio_entry(out, 0, 0, 0, b"TRAILER!!!\0", b"")


def _cpio_entry(out, ino, mode, size, name, data):
    fields = [ino, mode, 0, 0, 1, 0, size, 0, 0, 0, 0, len(name), 0]
    header = b"070701" + b"".join(b"%08X" % v for v in fields)
    out.write(header + name)
    out.write(b"\0" * (-(len(header) + len(name)) % 4))
    out.write(data)
    out.write(b"\0" * (-len(data) % 4))


class Guest:
    def __init__(self, kernel, initramfs, workdir, log_path):
        self.workdir = workdir
        serial_path = os.path.join(workdir, "serial.sock")
        qmp_path = os.path.join(workdir, "qmp.sock")
        self.log = open(log_path, "wb")
        command = [
            "qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "256", "-smp", "1",
            "-kernel", kernel, "-initrd", initramfs,
            "-append", "console=ttyS0 loglevel=4 panic=-1 rdinit=/init",
            "-display", "none", "-vga", "std", "-no-reboot",
            "-chardev", f"socket,id=serial,path={serial_path},server=on,wait=off",
            "-serial", "chardev:serial",
            "-qmp", f"unix:{qmp_path},server=on,wait=off",
            "-pidfile", os.path.join(workdir, "qemu.pid"),
        ]  # fmt: skip
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT
        )
        self.serial = self._connect(serial_path)
        self.qmp = self._connect(qmp_path)
        self.serial_buffer = b""
        self.boot_output = b""
        self.qmp_buffer = b""
        self._qmp_read_message()  # the greeting
        self.command("qmp_capabilities")

    def _connect(self, path):
        deadline = time.monotonic() + 30
        while True:
            if self.process.poll() is not None:
                raise GuestError(f"QEMU ended with status {self.process.returncode}")
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise GuestError(f"QEMU did not open {path}")
                time.sleep(0.05)

    # -- the serial shell

    def _read_serial_until(self, mark, timeout):
        deadline = time.monotonic() + timeout
        while mark not in self.serial_buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self.process.poll() is not None:
                return None
            self.serial.settimeout(remaining)
            try:
                data = self.serial.recv(65536)
            except socket.timeout:
                return None
            if not data:
                return None
            self.serial_buffer += data
        head, _, self.serial_buffer = self.serial_buffer.partition(mark)
        return head

    def wait_ready(self):
        head = self._read_serial_until(b"guest ready\n", BOOT_TIMEOUT)
        if head is None:
            raise GuestError(
                "the guest's shell never came up; its serial port said:\n"
                + self.serial_buffer.decode(errors="replace")[-3000:]
            )
        self.boot_output = head

    def run(self, line):
        """Runs one line in the guest's shell; gives its output and exit status."""
        self.serial.sendall(line.encode() + b"\n")
        head = self._read_serial_until(b"@@ ", ANSWER_TIMEOUT)
        status = self._read_serial_until(b"\n", ANSWER_TIMEOUT)
        if head is None or status is None:
            raise GuestError(f"no answer from the guest to: {line}")
        return head.decode(errors="replace"), int(status)

    def must(self, line):
        output, status = self.run(line)
        if status != 0:
            raise GuestError(f"the guest's command failed ({status}): {line}\n{output}")
        return output

    # -- the monitor

    def _qmp_read_message(self):
        while b"\n" not in self.qmp_buffer:
            self.qmp.settimeout(ANSWER_TIMEOUT)
            data = self.qmp.recv(65536)
            if not data:
                raise GuestError("QEMU's monitor closed")
            self.qmp_buffer += data
        line, _, self.qmp_buffer = self.qmp_buffer.partition(b"\n")
        return json.loads(line)

    def command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.qmp.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self._qmp_read_message()
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise GuestError(f"QEMU refused {name}: {reply['error'].get('desc')}")
            # anything else is an event

    def send_key(self, *qcodes, hold_ms=20):
        """Presses the keys together (a chord such as ctrl, c), as the keyboard would."""
        keys = [{"type": "qcode", "data": code} for code in qcodes]
        self.command("send-key", keys=keys, **{"hold-time": hold_ms})

    def screendump(self, path):
        try:
            self.command("screendump", filename=path, format="png")
        except GuestError:
            path = os.path.splitext(path)[0] + ".ppm"
            self.command("screendump", filename=path)
        return path

    def close(self):
        if self.process.poll() is None:
            try:
                self.command("quit")
            except (GuestError, OSError):
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.serial.close()
        self.qmp.close()
        self.log.close()
