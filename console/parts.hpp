// SPDX-License-Identifier: GPL-3.0-or-later
// The console made of its parts (the screen, the writer, the keyboard and the line editor, over
// the seam to the process), and the program's writes onto it: the screen cleared, texts,
// characters and numbers in code page 437, line ends, laid out into the writer's pending output.
// The output shows before the program next waits (console/waits.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "console/io.hpp"
#include "console/keyboard.hpp"
#include "console/line_editor.hpp"
#include "console/place.hpp"
#include "console/screen.hpp"
#include "console/writer.hpp"

namespace zk {

enum class InputMode {
    Editing,  // a terminal: keys are echoed and edited
    Lines,    // a pipe or a file: each input line is a typed line, nothing is echoed
};

// Each part owns its state; what is the console's own is `mode`, `coming` and `held`.
struct Console {
    ConsoleIo io;
    InputMode mode = InputMode::Lines;
    Screen screen{};
    Writer writer{};
    Keyboard keyboard{};
    LineEditor editor{};
    ReadPlace coming{};  // the read the program goes on to: an end met before it names it
    Arrivals held{};     // taken from outside, to be acted on at the next look
};

// `carriageReturn`: end lines with CR LF, for a terminal that does not do it by itself.
Console makeConsole(ConsoleIo io, InputMode mode, bool carriageReturn);

void clearScreen(Console& console);  // also reads the terminal's width anew
void writeText(Console& console, std::string_view cp437);
void writeChar(Console& console, char cp437);
void writeNumber(Console& console, std::int32_t value);  // decimal, "-" before a negative one
void endLine(Console& console);

}  // namespace zk
