// SPDX-License-Identifier: GPL-3.0-or-later
// The ends: Ctrl-Break, a signal, a hang-up, the run-time error's message, the exit.
#include "console/ends.hpp"

#include <cstdlib>
#include <string>

#include "console/screen.hpp"
#include "console/writer.hpp"

namespace zk {
namespace {

// Four upper-case hexadecimal digits.
std::string hex4(unsigned value) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xFU];
    return text;
}

}  // namespace

void exitWith(Console& c, int code) {
    c.io.exit(code);
    std::abort();  // the exit never returns
}

void endByBreak(Console& c, bool echoed) {
    // "^C" is laid out as all the console writes, so that in the last columns it wraps as text
    // does.
    if (!echoed) layText(c.screen, "^C", c.writer.pending);
    layNewLine(c.screen, c.writer.pending);
    writeLast(c.writer, c.io, {});
    exitWith(c, 255);
}

void endBySignal(Console& c, int sig) {
    finishPiece(c.writer, c.io);
    c.io.endBySignal(sig);
    std::abort();  // the end never returns
}

void endByHangUp(Console& c) {
    finishPiece(c.writer, c.io);
    c.io.endByHangUp();
    // SIGHUP is not watched (ignored at start, or no signal could be watched): error 100, written
    // at once, since only a file or a pipe takes the screen where the keys' terminal has gone.
    writeRuntimeError(c, 100, c.coming);
    writeLast(c.writer, c.io, {});
    exitWith(c, 100);
}

void writeRuntimeError(Console& c, int code, ReadPlace place) {
    layText(c.screen, "Laufzeitfehler " + std::to_string(code) + " bei ", c.writer.pending);
    layText(c.screen, hex4(static_cast<unsigned>(place.site)) + ':' + hex4(place.detail),
            c.writer.pending);
    layNewLine(c.screen, c.writer.pending);
}

}  // namespace zk
