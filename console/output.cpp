// SPDX-License-Identifier: GPL-3.0-or-later
// The program's writes: laid out on the screen into the writer's pending output.
#include "console/output.hpp"

#include <string>

namespace zk {

void clearScreen(Console& c) {
    layClear(c.screen, terminalWidth(c), c.writer.pending);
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
