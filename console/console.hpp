// The console: an 80-column text screen and a keyboard with a line editor, and the stop on a
// run-time error. The shell and the drills use only the operations declared here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
    std::size_t count = 0;
};

// What the console needs of the process: the terminal on a real run, a script in the tests.
struct ConsoleIo {
    // Reads up to `size` bytes, waiting at most `timeoutMs` milliseconds (negative: no limit).
    std::function<ReadResult(char* buffer, std::size_t size, int timeoutMs)> read;
    // Writes terminal bytes (UTF-8 text and control sequences).
    std::function<void(std::string_view bytes)> write;
    // True once an interrupt has come from outside (SIGINT); clears it.
    std::function<bool()> takeInterrupt;
    // Ends the process with the exit code, leaving the terminal as it was found. Never returns.
    std::function<void(int code)> exit;
    // True once the program has been continued after a stop from outside; clears it.
    std::function<bool()> takeResumed;
    // Sleeps up to `ms` milliseconds; an interrupt from outside may cut it short.
    std::function<void(int ms)> sleep;
    // Width of the terminal in columns, if known; the console never wraps later than column 80.
    std::function<int()> width;
};

enum class InputMode {
    Editing,  // a terminal: keys are echoed and edited
    Lines,    // a pipe or a file: each input line is a typed line, nothing is echoed
};

constexpr int kScreenColumns = 80;
constexpr int kEscapeWaitMs = 100;  // how long a lone Esc waits for the rest of a sequence
constexpr std::size_t kMaxQueuedKeys = 4096;  // keys kept while the program is busy
constexpr std::size_t kKeptRows = 100;        // rows of the current screen kept for a redraw

struct Console {
    ConsoleIo io;
    InputMode mode = InputMode::Lines;
    std::string lineEnd = "\r\n";  // "\n" where the terminal or a pipe takes a line feed alone
    int width = kScreenColumns;
    int column = 1;                // where the next character goes, 1 to `width`
    std::string output;            // written but not yet shown
    std::deque<std::string> rows;  // the rows written since the last clear, code page 437
    std::string row;               // the row the cursor stands on
    LineEditor editor;
    KeyDecoder decoder;
    std::vector<Key> keys;  // decoded, not yet used
    std::size_t nextKey = 0;
    bool inputEnded = false;
};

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

// `carriageReturn`: end lines with CR LF, for a terminal that does not do it by itself.
Console makeConsole(ConsoleIo io, InputMode mode, bool carriageReturn);

void clearScreen(Console& console);
void writeText(Console& console, std::string_view cp437);
void writeChar(Console& console, char cp437);
void writeNumber(Console& console, std::int32_t value);
void endLine(Console& console);
std::string readLine(Console& console, ReadPlace place);
std::int32_t readNumber(Console& console, ReadPlace place);
[[noreturn]] void endProgram(Console& console, int code);
[[noreturn]] void runtimeErrorStop(Console& console, int code, ReadPlace place);

// Shows everything written so far.
void flushOutput(Console& console);

// Waits up to `ms` milliseconds without reading a line; keys that arrive are kept for the next
// read, but Ctrl-C and an interrupt from outside end the program at once.
void pauseForKeys(Console& console, int ms);

}  // namespace zk
