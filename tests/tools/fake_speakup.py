# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for speakup's folder in sysfs, /sys/accessibility/speakup, for the tests of
zifferkauz-speakup: a FUSE file system whose files behave as the kernel's do, where a plain file
could not (a table's file takes one entry and keeps the others).

- Every write is one store of what it carries, whatever the offset; truncating does nothing;
  a write of more than a page is refused (E2BIG); a file is 4096 bytes to stat.
- A number (punc_level, soft/rate, ...) is shown as "%i\\n"; a store out of its range, or not a
  number, changes nothing and is taken all the same. Setting punc_level sets soft/punct, as the
  software synthesizer follows the level.
- A set of signs (punc_some, punc_most) is shown as its signs in code order, without a line end;
  a store names the new set; a sign that is not punctuation in chartab makes the store change
  nothing (taken all the same).
- A table (i18n/chartab, i18n/characters) is shown as one "N<tab>TEXT" line an entry, cut at
  4095 bytes as the kernel's page is; a store takes "N TEXT" lines, each entry alone; a line
  starting with d or r resets the table. Writing a chartab entry clears that sign from every set.
- synth_direct can only be written, version only read (EACCES as sysfs says).

Each store is logged, a line each, to LOG as "PATH<tab>BYTES" (the bytes as Python writes them).
While the file HOLD exists, the first open of punc_level for reading waits until HOLD is gone,
and makes HELD when it begins waiting: so a test can stop one command in the middle.
    fake_speakup.py MOUNTPOINT LOG HOLD HELD
"""
import errno
import os
import stat
import sys
import threading
import time

import fusepy

PAGE = 4096
MAX_DESC_LEN = 72
ALL_PUNC = b"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"

ASCII_NAMES = (
    "space|bang!|quote|number|dollar|percent|and|tick|left paren|right paren|star|plus|comma|"
    "dash|dot|slash|zero|one|two|three|four|five|six|seven|eight|nine|colon|semmy|less|equals|"
    "greater|question|at|EIGH|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P|Q|R|S|T|U|V|W|X|Y|ZED|left bracket|"
    "backslash|right bracket|caret|line|accent|a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|"
    "zed|left brace|bar|right brace|tihlduh|del"
).split("|")
LATIN1_NAMES = {196: "A OOMLAUT", 214: "O OOMLAUT", 220: "U OOMLAUT", 223: "sharp s",
                228: "a oomlaut", 246: "o oomlaut", 252: "u oomlaut"}


def default_characters():
    names = ["null"] + [f"^{chr(96 + i)}" for i in range(1, 27)] + ["control"] * 5
    names += ASCII_NAMES
    names += [LATIN1_NAMES.get(i, f"latin {i}") for i in range(128, 256)]
    return [n.encode("latin-1") for n in names]


def default_chartab():
    def kind(i):
        c = chr(i)
        if i < 32 or i == 127:
            return b"B_CTL"
        if i == 32:
            return b"WDLM"
        if c.isdigit():
            return b"NUM"
        if "A" <= c <= "Z" or (192 <= i <= 222 and i != 215):
            return b"A_CAP"
        if "a" <= c <= "z" or (223 <= i <= 255 and i != 247):
            return b"ALPHA"
        if i < 128:
            return b"A_PUNC" if c in "!'-.,:?" else b"PUNC"
        return b"B_SYM"

    return [kind(i) for i in range(256)]


CLASSES = {b"ALPHA", b"B_CTL", b"WDLM", b"A_PUNC", b"PUNC", b"NUM", b"A_CAP", b"B_CAPSYM", b"B_SYM"}
NUMBERS = {  # name: (default, low, high)
    "punc_level": (1, 0, 4), "reading_punc": (1, 0, 4), "key_echo": (1, 0, 2),
    "soft/punct": (0, 0, 2), "soft/rate": (2, 0, 9), "soft/pitch": (5, 0, 9),
}
SETS = {"punc_some": b"/$%&@", "punc_most": b"$%&#()=+*/@^<>|\\"}


class Speakup(fusepy.Operations):
    use_ns = True

    def __init__(self, log, hold, held):
        self.mutex = threading.Lock()
        self.log, self.hold, self.held = log, hold, held
        self.numbers = {name: v[0] for name, v in NUMBERS.items()}
        self.characters = default_characters()
        self.chartab = default_chartab()
        self.sets = {name: set(signs) for name, signs in SETS.items()}
        self.files = {**{n: 0o644 for n in NUMBERS}, **{n: 0o644 for n in SETS},
                      "i18n/chartab": 0o644, "i18n/characters": 0o644,
                      "synth_direct": 0o200, "version": 0o444}
        self.dirs = {"", "i18n", "soft"}
        self.snapshots = {}
        self.next_fh = 1

    # -- what a file shows, and what a store does

    def show(self, name):
        if name in self.numbers:
            return b"%d\n" % self.numbers[name]
        if name in self.sets:
            return bytes(sorted(c for c in self.sets[name] if 33 <= c < 128))
        if name == "version":
            return b"Speakup version 3.1.6\n"
        table = self.characters if name == "i18n/characters" else self.chartab
        text = b"".join(b"%d\t%s\n" % (i, entry) for i, entry in enumerate(table))
        return text[: PAGE - 1]

    def store(self, name, data):
        if name in self.numbers:
            self.store_number(name, data)
        elif name in self.sets:
            self.store_set(name, data)
        elif name.startswith("i18n/"):
            self.store_table(name, data)

    def store_number(self, name, data):
        default, low, high = NUMBERS[name]
        text = data.strip()
        try:
            if text[:1] in (b"", b"d", b"r"):
                value = default
            elif text[:1] in (b"+", b"-"):
                value = self.numbers[name] + int(text)
            else:
                value = int(text)
        except ValueError:
            return
        if low <= value <= high:
            self.numbers[name] = value
            if name == "punc_level":
                self.numbers["soft/punct"] = min(value, NUMBERS["soft/punct"][2])

    def store_set(self, name, data):
        signs = data.rstrip(b"\n")
        if signs[:1] in (b"d", b"r"):
            self.sets[name] = set(SETS[name])
            return
        for c in signs:
            if c < 32 or self.chartab[c] not in (b"PUNC", b"A_PUNC"):
                return
        self.sets[name] = {c for c in signs if c > 32}

    def store_table(self, name, data):
        table = self.characters if name == "i18n/characters" else self.chartab
        for line in data.split(b"\n")[:-1]:  # a last piece without a line end is refused
            line = line.lstrip(b" \t")
            if line[:1] in (b"d", b"D", b"r", b"R") or line == b"":
                table[:] = default_characters() if table is self.characters else default_chartab()
                return
            digits = len(line) - len(line.lstrip(b"0123456789"))
            if not digits or int(line[:digits]) > 255:
                continue
            index, text = int(line[:digits]), line[digits:].lstrip(b" \t")
            if len(text) > MAX_DESC_LEN:
                continue
            if table is self.chartab:
                if text not in CLASSES:
                    continue
                for signs in self.sets.values():
                    signs.discard(index)
            table[index] = text

    # -- the file system

    def getattr(self, path, fh=None):
        name = path.lstrip("/")
        now = int(time.time() * 1e9)
        if name in self.dirs:
            mode, size = stat.S_IFDIR | 0o755, 0
        elif name in self.files:
            mode, size = stat.S_IFREG | self.files[name], PAGE
        else:
            raise fusepy.FuseOSError(errno.ENOENT)
        return {"st_mode": mode, "st_size": size, "st_nlink": 1, "st_uid": 0, "st_gid": 0,
                "st_atime": now, "st_mtime": now, "st_ctime": now}

    def readdir(self, path, fh):
        prefix = path.lstrip("/")
        prefix = prefix + "/" if prefix else ""
        entries = {n[len(prefix):].split("/")[0] for n in set(self.files) | self.dirs
                   if n.startswith(prefix) and n != prefix.rstrip("/")}
        return [".", ".."] + sorted(e for e in entries if e)

    def open(self, path, flags):
        name = path.lstrip("/")
        if name not in self.files:
            raise fusepy.FuseOSError(errno.ENOENT)
        reading = (flags & os.O_ACCMODE) != os.O_WRONLY
        writing = (flags & os.O_ACCMODE) != os.O_RDONLY
        if (reading and not self.files[name] & 0o444) or (writing and not self.files[name] & 0o222):
            raise fusepy.FuseOSError(errno.EACCES)
        if reading and name == "punc_level":
            self.wait_while_held()
        with self.mutex:
            fh = self.next_fh
            self.next_fh += 1
            self.snapshots[fh] = self.show(name) if reading else b""
        return fh

    def wait_while_held(self):
        if not os.path.exists(self.hold) or os.path.exists(self.held):
            return
        open(self.held, "w").close()
        while os.path.exists(self.hold):
            time.sleep(0.01)

    def read(self, path, size, offset, fh):
        return self.snapshots.get(fh, b"")[offset : offset + size]

    def write(self, path, data, offset, fh):
        if len(data) > PAGE:
            raise fusepy.FuseOSError(errno.E2BIG)
        name = path.lstrip("/")
        with self.mutex:
            with open(self.log, "ab") as log:
                log.write(f"{name}\t{bytes(data)!r}\n".encode())
            self.store(name, bytes(data))
        return len(data)

    def truncate(self, path, length, fh=None):
        return 0

    def release(self, path, fh):
        with self.mutex:
            self.snapshots.pop(fh, None)
        return 0


def main():
    mountpoint, log, hold, held = sys.argv[1:5]
    fusepy.FUSE(Speakup(log, hold, held), mountpoint, foreground=True, direct_io=True,
                default_permissions=True, fsname="fake-speakup")


if __name__ == "__main__":
    main()
