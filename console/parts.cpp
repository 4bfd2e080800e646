// SPDX-License-Identifier: GPL-3.0-or-later
// The console put together from its parts, and what the parts ask of the process as they go.
#include "console/parts.hpp"

#include <utility>

namespace zk {

Console makeConsole(ConsoleIo io, InputMode mode, bool carriageReturn) {
    Console console{.io = std::move(io), .mode = mode};
    console.screen.lineEnd = carriageReturn ? "\r\n" : "\n";
    return console;
}

std::int64_t nowMs(const Console& c) {
    return c.io.nowMs ? c.io.nowMs() : 0;
}

int terminalWidth(const Console& c) {
    return c.io.width ? c.io.width() : kScreenColumns;
}

}  // namespace zk
