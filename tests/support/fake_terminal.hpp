// SPDX-License-Identifier: GPL-3.0-or-later
// A terminal, a shell and a kernel in one, for the console in-process: it carries out what the
// console asks of the process (ConsoleIo) in a world that a case sets, and lets what comes from
// outside arrive one thing at each wait, at the moment the case gives it. It keeps the screen as
// the terminal shows it and notes what the program must never do. Its ends leave the run the
// console is in (runUntilEnd).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/console_case.hpp"
#include "support/vt_screen.hpp"

namespace zk::testing {

// One thing that comes from outside, at a moment of the case's clock: a chunk of keys, or one
// other event.
struct Incoming {
    std::int64_t atMs = 0;
    const Event* event = nullptr;  // null: the end of the case (the terminal goes)
    std::string bytes;             // a chunk of keys
    std::vector<TypedKey> keys;    // the keys whose last byte is in the chunk
    // The chunk ends with an Esc alone that nothing follows within its wait: it counts when the
    // program next looks after the wait, not with the chunk.
    bool escWaits = false;
};

// What comes from outside, in order; the last is the case's end. The events stay the case's.
std::vector<Incoming> arrivalsOf(const Case& c);

// How the program ended.
struct ProgramEnd {
    enum class How { Exit, Signal, Killed } how = How::Exit;
    int code = 0;  // the exit code, or the signal
    bool operator==(const ProgramEnd&) const = default;
};

// What the screen shows, and where the cursor stands.
struct Snapshot {
    std::vector<std::string> rows;
    int row = 0;
    int column = 0;
    bool operator==(const Snapshot&) const = default;
};

std::string describe(const Snapshot& s);

enum class Modes { AsFound, Trainers, Shells };

struct FakeTerminal {
    explicit FakeTerminal(const Case& c);

    ConsoleIo io();

    // What the run showed.
    std::optional<ProgramEnd> end;
    std::map<std::size_t, Snapshot>
        settled;                          // the screen as each arrival came to a waiting program
    std::vector<std::string> violations;  // what the program must never do, as it happened
    std::string written;                  // every byte the terminal took
    std::string refused;                  // what the last brief write could not send
    std::string spin;  // the program called on the process again and again, nothing arriving
    VtScreen screen;
    Modes modes = Modes::AsFound;

    Snapshot snapshot() const;
    std::int64_t wallMs() const { return now_ + wallOffsetMs_; }  // the wall clock now

  private:
    // The next arrival, waiting at most `timeoutMs` (negative: no limit) or until `untilMs`.
    const Incoming* nextWithin(std::int64_t untilMs);
    void apply(const Incoming& a);
    void noteCall();
    void accept(std::string_view bytes);
    bool signalsWait() const;
    void stoppedUntilContinued();
    void checkPieceFinished(const char* at);
    [[noreturn]] void endWith(ProgramEnd how);

    Case case_;
    World world_;
    std::vector<Incoming> arrivals_;
    std::size_t next_ = 0;
    std::int64_t now_ = 0;
    std::int64_t wallOffsetMs_ = 0;
    int calls_ = 0;  // calls since something last arrived
    int width_ = 80;
    bool trainerInFront_ = true;
    bool stopped_ = false;
    bool held_ = false;
    int budget_ = 0;
    bool hungUp_ = false;
    bool inputEnded_ = false;
    bool clockSet_ = false;
    std::string input_;
    std::string read_;  // what the last read brought
    // Signals that came and wait to be taken.
    bool interrupt_ = false;
    bool interruptEchoed_ = false;
    bool continued_ = false;
    bool resized_ = false;
    bool stopWaits_ = false;
    std::set<int> endings_;
};

}  // namespace zk::testing
