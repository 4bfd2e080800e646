// SPDX-License-Identifier: GPL-3.0-or-later
// One case of the console crossed by its model: the world it runs in, the program that uses it,
// and what comes from outside, in order. A case reads as steps a person can follow (describe).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.hpp"

namespace zk::testing {

// What a typed key does, as the one who typed it meant it.
enum class KeyClass : std::uint8_t {
    Char,       // a character, `ch` in code page 437
    Enter,      // CR, LF or CR LF
    EraseChar,  // Backspace, Ctrl-H, Ctrl-S
    EraseLine,  // Ctrl-A, or Esc alone
    RecallOne,  // Ctrl-D
    RecallAll,  // Ctrl-F
    Break,      // Ctrl-C
    Ignored,    // any other control byte, a cursor or function key, a control string, a
                // character code page 437 lacks, a broken UTF-8 byte
};

struct TypedKey {
    KeyClass cls = KeyClass::Char;
    unsigned char ch = 0;
    std::string bytes;     // as the terminal sends it
    bool loneEsc = false;  // an Esc that begins no sequence
    const char* name = "";
    bool lfOfCrLf = false;  // an LF that came right after a CR, swallowed with it
};

enum class SignalKind : std::uint8_t { Int, IntTyped, Term, Quit, Usr1, Hup, Alrm, Winch };

// The signal a kind sends where it ends the program as that signal would; 0 for those that end
// it otherwise or not at all (Int, IntTyped, Winch).
int signalNumber(SignalKind s);

// Where the front goes with a continue: to the trainer (fg), to the shell (bg), or nowhere new.
enum class Front : std::uint8_t { Trainer, Shell, Same };

enum class EventKind : std::uint8_t {
    Keys,             // keys, in chunks that arrive apart
    Signal,           // a signal from outside
    Stop,             // SIGTSTP from outside
    Continue,         // SIGCONT, and the front as `front` says (fg, bg, or a plain continue)
    ShellTakesFront,  // the shell makes its own group the terminal's front, sending nothing
    ShellWrites,      // another program writes on the terminal
    Resize,           // the terminal's width changes; `signalled`: the trainer is told
    Hold,             // the terminal takes `budget` more bytes, then holds its output
    Release,          // the terminal takes output again
    HangUp,           // the terminal goes; the end of the keys' pipe where they come from one
    ClockSet,         // the wall clock is set by `deltaMs`
};

struct Chunk {
    int gapMs = 0;  // after the chunk before it, or the event's start
    std::string bytes;
};

struct Event {
    EventKind kind = EventKind::Keys;
    int gapMs = 0;  // after the event before it
    std::vector<TypedKey> keys{};
    std::vector<int> cuts{};  // byte offsets where a chunk ends, with the gap after each below
    std::vector<int> cutGaps{};
    SignalKind signal = SignalKind::Int;
    Front front = Front::Trainer;
    int width = 80;
    bool signalled = true;
    int budget = 0;
    int deltaMs = 0;
    std::string text{};
};

enum class StepKind : std::uint8_t { Screen, ReadLine, ReadNumber, Glance, PauseUntil, End };

struct Step {
    StepKind kind = StepKind::Screen;
    bool clear = true;
    std::vector<std::string> lines{};  // code page 437
    ReadPlace place{};
    int ms = 0;
    int code = 0;
};

struct World {
    InputMode mode = InputMode::Editing;
    bool carriageReturn = true;     // the console ends lines with CR LF itself
    int width = 80;                 // of the screen's terminal at start
    bool hangUpSignals = true;      // SIGHUP is watched (not ignored at start)
    bool hangUpSignalFirst = true;  // at a hang-up the kernel's SIGHUP comes before the read's end
    bool orphaned = false;          // the process group is orphaned: stops are discarded
    bool terminalEchoesInterrupt = false;  // keys from a pipe, the screen's terminal shows "^C"
    bool startsBehind = false;             // started in the background: the shell holds the front
    bool interruptIgnored =
        false;  // SIGINT ignored at start (a typed Ctrl-C is a key all the same)
    // >= 0: the terminal takes that many bytes (fewer than a clear has), then holds its output
    int heldAtStart = -1;
};

struct Case {
    World world;
    std::vector<Step> steps;
    std::vector<Event> events;
};

// The chunks a keys event arrives in.
std::vector<Chunk> chunksOf(const Event& event);

// Makes a case whole: what a shrunk or generated case may leave inconsistent is mended (an Esc
// alone is followed by a pause long enough to stand alone, stops and continues only where keys
// come from a terminal, nothing after the terminal has gone).
Case normalized(Case c);

std::string describe(const Case& c);

}  // namespace zk::testing
