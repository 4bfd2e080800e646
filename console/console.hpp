// SPDX-License-Identifier: GPL-3.0-or-later
// The console: an 80-column text screen and a keyboard with a line editor, and the stop on a
// run-time error. The shell and the drills use only the operations declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys.hpp"
#include "console/line_editor.hpp"

namespace zk {

enum class ReadStatus { Data, TimedOut, Ended, Interrupted };

struct ReadResult {
    ReadStatus status = ReadStatus::Ended;
    std::string_view bytes;  // Data: what came, valid until the next read
};

// What arrived from outside since the last look, taken but not yet acted on.
struct Arrivals {
    bool interrupt = false;        // SIGINT: Ctrl-Break
    bool interruptEchoed = false;  // ... and the terminal has already shown "^C" for it
    bool stop = false;             // a stop from outside waits to be let through
    bool continued = false;        // continued, after a stop or without one
    bool resized = false;          // the size of the terminal changed
    int ending = 0;                // a signal that ends the process (0: none)
};

// What the console needs of the process: the terminal on a real run, a script in the tests.
// The console decides; these only carry out.
struct ConsoleIo {
    // Reads what has come, waiting at most `timeoutMs` milliseconds for it (negative: no limit).
    // Interrupted: a signal came during the wait. Ended: the end of a pipe or a file, or a
    // terminal that hung up.
    std::function<ReadResult(int timeoutMs)> read;
    // Writes terminal bytes (UTF-8 text and control sequences) and gives how many went out.
    // Fewer than all: a signal came, or keys were typed, while the terminal took nothing; or,
    // when it may not wait, the terminal took no more within a moment (the ends write so, and
    // never wait long for a terminal that reads nothing).
    std::function<std::size_t(std::string_view bytes, bool mayWait)> write;
    // Takes what has arrived from outside since the last call. A stop waiting to be let through
    // is reported until it is.
    std::function<Arrivals()> arrivals;
    // Sleeps up to `ms` milliseconds; a signal may cut it short.
    std::function<void(int ms)> sleep;
    // Width of the screen's terminal in columns now, 0 if unknown; the console never wraps later
    // than column 80.
    std::function<int()> width;
    // A steady clock in milliseconds, for the wait after a lone Esc.
    std::function<std::int64_t()> nowMs;
    // Sleeps until the wall clock (CLOCK_REALTIME, in ns) reads `wakeNs`, or until it is set, also
    // since it read `readNs`; a signal ends the sleep, and so, with `keys`, does input. True when
    // one of those two came: the next read or look at the arrivals brings it.
    std::function<bool(std::int64_t wakeNs, std::int64_t readNs, bool keys)> sleepUntil;

    // The job and the modes of the keys' terminal.
    // Whether the program's process group holds the terminal's foreground (true if unknown).
    std::function<bool()> inFront;
    // Sets the trainer's own modes.
    std::function<void()> takeModes;
    // Gives the terminal the modes found at start back, if it is in the trainer's own.
    std::function<void()> giveModesBack;
    // Lets the stop waiting through: the process stops here, unless a continue has overtaken the
    // stop or the kernel discards it.
    std::function<void()> letStopThrough;
    // Stops as a job in the background must, until continued; false where no stop can be (an
    // orphaned process group, which no shell could continue).
    std::function<bool()> stopInBackground;
    // Ends the process as the signal would, giving the modes found at start back first; returns
    // only where that signal was ignored or blocked at start.
    std::function<void(int sig)> endBySignal;
    // Ends the process with the exit code, giving the modes found at start back first. Never
    // returns.
    std::function<void(int code)> exit;
};

enum class InputMode {
    Editing,  // a terminal: keys are echoed and edited
    Lines,    // a pipe or a file: each input line is a typed line, nothing is echoed
};

constexpr int kScreenColumns = 80;
constexpr int kEscapeWaitMs = 100;  // how long a lone Esc waits for the rest of a sequence
constexpr std::size_t kMaxQueuedKeys = 4096;  // keys kept while the program is busy
constexpr std::size_t kKeptLines = 100;       // lines of the current screen kept for a redraw

// Which read hit a run-time error; written after " bei " as HHHH:HHHH.
enum class ReadSite : std::uint16_t {
    MenuChoice = 1,
    DrillLimit = 2,
    Answer = 3,
    ClosingPrompt = 4,
};

struct ReadPlace {
    ReadSite site = ReadSite::MenuChoice;
    std::uint16_t detail = 0;  // the problem number for an answer
};

struct Console {
    ConsoleIo io;
    InputMode mode = InputMode::Lines;
    std::string lineEnd = "\r\n";  // "\n" where the terminal or a pipe takes a line feed alone
    int width = kScreenColumns;    // where the screen wraps since the last clear or redraw
    int column = 1;                // where the next character goes, 1 to `width`
    std::string output{};          // written but not yet shown
    std::string cutRest{};         // the rest of a sequence or character a write cut short
    // What stands on the screen, in code page 437, as written since the last clear: the lines
    // ended, and the one the cursor stands in. Kept as lines, not rows, so that a redraw lays
    // them out at the width it is drawn at.
    std::vector<std::string> lines{};
    std::string line{};
    LineEditor editor{};
    KeyDecoder decoder{};
    std::vector<Key> keys{};  // decoded; those before `keysUsed` are used
    std::size_t keysUsed = 0;
    bool inputEnded = false;
    ReadPlace coming{};             // the read the program goes on to: an end before it names it
    Arrivals held{};                // taken from outside, to be acted on at the next look
    bool lineBegun = false;         // bytes have come since the last line end
    std::int64_t pendingSince = 0;  // when the decoder began to wait for the rest of a sequence
};

// `carriageReturn`: end lines with CR LF, for a terminal that does not do it by itself.
Console makeConsole(ConsoleIo io, InputMode mode, bool carriageReturn);

// Takes the trainer's modes where the program runs in the terminal's front; a job in the
// background stops until it is in front. Before anything is shown.
void takeTheTerminal(Console& console);

// The read the program goes on to, where something may end it before that read begins (a
// hang-up in a multiplication wait).
void announceRead(Console& console, ReadPlace place);

void clearScreen(Console& console);
void writeText(Console& console, std::string_view cp437);
void writeChar(Console& console, char cp437);
void writeNumber(Console& console, std::int32_t value);
void endLine(Console& console);
std::string readLine(Console& console, ReadPlace place);
std::int32_t readNumber(Console& console, ReadPlace place);
[[noreturn]] void endProgram(Console& console, int code);
[[noreturn]] void runtimeErrorStop(Console& console, int code, ReadPlace place);

// Waits up to `ms` milliseconds without reading a line, while a problem is being drawn; keys
// that arrive are kept for the next read, but Ctrl-C and an interrupt from outside end the
// program at once, and so does a terminal that has gone (as the answer's read would). With 0 it
// takes what has come without sleeping.
void pauseForKeys(Console& console, int ms);

// pauseForKeys until the wall clock reads `wakeNs` (in ns), or until it is set, also since the
// caller read it at `readNs`: the caller then reads it again.
void pauseUntil(Console& console, std::int64_t wakeNs, std::int64_t readNs);

}  // namespace zk
