// SPDX-License-Identifier: GPL-3.0-or-later
// The program's reads, each told its place by its caller, and its stops: a line (the menu's
// choice, the closing prompt), a number (the limit, an answer), the run-time error, the end.
#pragma once

#include <cstdint>
#include <string>

#include "console/parts.hpp"

namespace zk {

// The characters typed before Enter, without the line end (possibly none). On a terminal keys are
// echoed and edited; from a pipe each input line is a typed line, a last one without a line end
// too. Error 100 where the input has ended.
std::string readLine(Console& console, ReadPlace place);

// A 32-bit signed number: empty lines are skipped; the rest of its line is discarded. Error 106
// for a line that holds no number.
std::int32_t readNumber(Console& console, ReadPlace place);

// Ends the process with the exit code once all output has gone out; the screen stays.
[[noreturn]] void endProgram(Console& console, int code);

// The run-time error's message after all output, then the end with its code as the exit code.
[[noreturn]] void runtimeErrorStop(Console& console, int code, ReadPlace place);

}  // namespace zk
