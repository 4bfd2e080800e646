// SPDX-License-Identifier: GPL-3.0-or-later
// The signals the program acts on. With the terminal (terminal.cpp) this is the only code that
// calls the operating system: the terminal's waits watch the signal descriptor, and what came is
// taken and acted on here, in the normal flow.
#pragma once

#include <string>

#include "console/console.hpp"

namespace zk {

struct SignalSetup {
    bool jobControl = false;     // the keys come from a terminal: stops and continues concern us
    bool windowChanges = false;  // a terminal's width is used: a resize is noted
    bool terminalEchoesInterrupt = false;  // the screen's terminal shows "^C" for a typed Ctrl-C
};

// Blocks and watches every signal the program acts on, and gives the crash signals a handler.
void watchSignals(const SignalSetup& setup);

// Readable while a watched signal has come or a stop is pending; -1 when none can be watched.
int signalDescriptor();

// Takes what has come, after a wait found the descriptor readable.
void takeSignals();

// Acts on what was taken: a stop happens here, a signal that ends the process ends it here.
// `unfinished` goes out first, as far as the terminal takes it within a moment.
Events takeEvents(std::string& unfinished);

// The ends, for every way out: nothing changes the terminal's modes after they are restored.
[[noreturn]] void endBySignal(int sig);
[[noreturn]] void exitProcess(int code);

// What the signals need of the terminal.
void restoreModes();  // the modes found at start, where the program changed them
void enterRawMode();  // the trainer's own
bool inForeground();  // the program's process group is the terminal's foreground one
void readWidth();
void writeBriefly(std::string& bytes);  // as far as the terminal takes them within a moment

}  // namespace zk
