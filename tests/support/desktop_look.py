#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What a person sees of the virtual desktop, for tests/desktop_test.cpp:
#   desktop_look.py text                  the text of the first terminal on the desktop's
#                                         accessibility bus (a VTE terminal), row by row
#   desktop_look.py shot XWD PNG X Y W H  the part of Xvfb's screen (its -fbdir file) as a PNG
# Debian's own python3, for its GObject bindings (python3-gi, gir1.2-atspi-2.0).
import struct
import sys
import zlib


def terminal_text():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    def find(node, depth=0):
        if node is None or depth > 30:
            return None
        try:
            if node.get_role() == Atspi.Role.TERMINAL:
                return node
            children = node.get_child_count()
        except GLib.Error:
            return None
        for i in range(children):
            found = find(node.get_child_at_index(i), depth + 1)
            if found is not None:
                return found
        return None

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        terminal = find(desktop.get_child_at_index(i))
        if terminal is not None:
            text = Atspi.Accessible.get_text_iface(terminal)
            sys.stdout.write(Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text)))
            return 0
    return 1


def shot(xwd, png, x, y, width, height):
    data = open(xwd, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, screen_width, screen_height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, colours = header[11], header[12], header[19]
    if bits_per_pixel != 32:
        sys.exit(f"{xwd}: {bits_per_pixel} bits a pixel, not 32")
    width = min(width, screen_width - x)
    height = min(height, screen_height - y)
    pixels = header_size + colours * 12
    rows = bytearray()
    for row in range(y, y + height):
        start = pixels + row * bytes_per_line + x * 4
        line = data[start:start + width * 4]
        rows.append(0)  # no filter
        for i in range(0, len(line), 4):
            rows += bytes((line[i + 2], line[i + 1], line[i]))  # stored as blue, green, red

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(png, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["text"]:
        sys.exit(terminal_text())
    if sys.argv[1:2] == ["shot"] and len(sys.argv) == 8:
        sys.exit(shot(sys.argv[2], sys.argv[3], *map(int, sys.argv[4:8])))
    sys.exit("usage: desktop_look.py text | shot XWD PNG X Y W H")
