// SPDX-License-Identifier: GPL-3.0-or-later
// The keys' side: the waits for input, beside the signals, and its reads.
#pragma once

#include "console/io.hpp"

namespace zk {

// The input is a terminal (whose waits report only what has newly come), or a pipe or a file.
void watchInputFrom(bool terminal);

// Reads what has come, waiting at most `timeoutMs` for it (negative: no limit), as ConsoleIo::read.
ReadResult readInput(int timeoutMs);

// Keys may still come from a terminal: a wait for the output watches them too.
bool keysMayCome();

}  // namespace zk
