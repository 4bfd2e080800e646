// SPDX-License-Identifier: GPL-3.0-or-later
// The console put together from its parts, and the program's writes, laid out on its screen into
// the writer's pending output.
#include "console/parts.hpp"

#include <string>
#include <utility>

namespace zk {

Console makeConsole(ConsoleIo io, InputMode mode, bool carriageReturn) {
    Console console{.io = std::move(io), .mode = mode};
    console.screen.lineEnd = carriageReturn ? "\r\n" : "\n";
    return console;
}

void clearScreen(Console& c) {
    layClear(c.screen, c.io.width(), c.writer.pending);
}

void writeText(Console& c, std::string_view cp437) {
    layText(c.screen, cp437, c.writer.pending);
}

void writeChar(Console& c, char cp437) {
    layChar(c.screen, static_cast<unsigned char>(cp437), c.writer.pending);
}

void writeNumber(Console& c, std::int32_t value) {
    writeText(c, std::to_string(value));
}

void endLine(Console& c) {
    layNewLine(c.screen, c.writer.pending);
}

}  // namespace zk
