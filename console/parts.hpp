// SPDX-License-Identifier: GPL-3.0-or-later
// The console made of its parts: the screen, the writer, the keyboard and the line editor, over
// the seam to the process. Each part owns its state; what is the console's own is below.
#pragma once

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

// The process's steady clock, and the width of the screen's terminal now (0: unknown).
std::int64_t nowMs(const Console& console);
int terminalWidth(const Console& console);

}  // namespace zk
