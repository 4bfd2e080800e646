// SPDX-License-Identifier: GPL-3.0-or-later
// A console that reads from a script and writes to a string, for tests that need no terminal.
#pragma once

#include <algorithm>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "drills/random_source.hpp"
#include "support/run.hpp"

namespace zk::testing {

// A retry loop that never ends makes a test fail instead of hanging: a scripted clock or source
// gives up after this many draws or waits, far beyond what any test's problems need, and ends
// the run it is in (stopRunaway).
constexpr std::size_t kRunawayLimit = 100000;
constexpr int kRunawayWaits = 1000000;

// Bytes that arrive at a moment of the scripted clock.
struct TimedKeys {
    std::int64_t atMs = 0;
    std::string bytes;
};

struct Script {
    // Each read takes the next chunk; an empty chunk is a read whose wait ran out.
    std::deque<std::string> chunks;
    // Or, where these are given, keys that arrive in time: a read waits for the next of them
    // as long as its timeout lets it, and the clock moves on to when they came or the wait ran
    // out; once they are all read, the input has ended.
    std::deque<TimedKeys> timedKeys;
    std::string output;
    int interruptAfterReads = -1;  // >= 0: an interrupt arrives after that many reads
    int resumeAfterReads = -1;     // >= 0: a continue arrives after that many reads, once
    int endingAfterReads = -1;     // >= 0: the signal `ending` arrives after that many reads
    int ending = 0;
    // When the chunks run out: the next input, made from what the screen shows (empty: the end).
    std::function<std::string(const std::string& output)> respond;
    int reads = 0;
    std::int64_t clockMs = 0;    // moves on only while a read waits in vain
    std::string lastRead;        // what the last read brought
    int sleeps = 0;              // sleeps until a time of the wall clock
    bool hangUpSignals = false;  // SIGHUP ends the program; else it was ignored at start
};

// A read of the keys that arrive in time.
inline ReadResult readTimedKeys(Script& script, int timeoutMs) {
    if (script.timedKeys.empty()) return {ReadStatus::Ended, {}};
    const TimedKeys& next = script.timedKeys.front();
    if (next.atMs > script.clockMs && timeoutMs >= 0 && script.clockMs + timeoutMs < next.atMs) {
        script.clockMs += timeoutMs;
        return {ReadStatus::TimedOut, {}};
    }
    script.clockMs = std::max(script.clockMs, next.atMs);
    script.lastRead = next.bytes;
    script.timedKeys.pop_front();
    return {ReadStatus::Data, script.lastRead};
}

inline Console scriptedConsole(const std::shared_ptr<Script>& script, InputMode mode) {
    ConsoleIo io;
    io.read = [script](int timeoutMs) -> ReadResult {
        ++script->reads;
        if (!script->timedKeys.empty()) return readTimedKeys(*script, timeoutMs);
        if (script->chunks.empty() && script->respond) {
            std::string next = script->respond(script->output);
            if (!next.empty()) script->chunks.push_back(std::move(next));
        }
        if (script->chunks.empty()) return {ReadStatus::Ended, {}};
        std::string& chunk = script->chunks.front();
        if (chunk.empty()) {
            script->chunks.pop_front();
            script->clockMs += timeoutMs < 0 ? 1000 : timeoutMs;
            return {ReadStatus::TimedOut, {}};
        }
        // At most a terminal's read at a time, as the real one brings it.
        const std::size_t n = std::min<std::size_t>(4096, chunk.size());
        script->lastRead = chunk.substr(0, n);
        chunk.erase(0, n);
        if (chunk.empty()) script->chunks.pop_front();
        return {ReadStatus::Data, script->lastRead};
    };
    io.write = [script](std::string_view bytes, bool) {
        script->output += bytes;
        return bytes.size();
    };
    io.arrivals = [script] {
        Arrivals arrived;
        arrived.interrupt =
            script->interruptAfterReads >= 0 && script->reads >= script->interruptAfterReads;
        if (script->endingAfterReads >= 0 && script->reads >= script->endingAfterReads)
            arrived.ending = script->ending;
        if (script->resumeAfterReads >= 0 && script->reads >= script->resumeAfterReads) {
            arrived.stop = true;  // stopped, and at once continued
            script->resumeAfterReads = -1;
        }
        return arrived;
    };
    io.inFront = [] { return true; };
    io.takeModes = [] {};
    io.giveModesBack = [] {};
    io.letStopThrough = [] {};
    io.stopInBackground = [] { return false; };
    io.endBySignal = [](int sig) { endRun(128 + sig); };
    io.endByHangUp = [script] {
        if (script->hangUpSignals) endRun(128 + SIGHUP);
    };
    io.exit = [](int code) { endRun(code); };  // the run (runUntilEnd) gives the code
    io.glance = [] {};
    io.width = [] { return 80; };
    io.nowMs = [script] { return script->clockMs; };
    // A sleep until a time of the wall clock: an empty chunk is that time coming, a second on.
    // Keys end it, and so does the input's end, which a terminal reports as input; a signal too.
    io.sleepUntil = [script](std::int64_t wakeNs, std::int64_t, bool keys) {
        if (++script->sleeps > kRunawayWaits) stopRunaway("slept without end");
        if (!script->timedKeys.empty()) {
            // Keys that arrive in time cut it short; the wall clock is the script's, in ns.
            const std::int64_t wakeMs = wakeNs / 1000000;
            const std::int64_t next = script->timedKeys.front().atMs;
            script->clockMs = std::max(script->clockMs, keys && next <= wakeMs ? next : wakeMs);
            return keys && next <= wakeMs;
        }
        if (script->interruptAfterReads >= 0 && script->reads >= script->interruptAfterReads) {
            return true;
        }
        if (!script->chunks.empty() && script->chunks.front().empty()) {
            script->chunks.pop_front();
            script->clockMs += 1000;
            return false;
        }
        return keys;
    };
    return makeConsole(std::move(io), mode, true);
}

// Keys in reads of their own: each chunk is one read; an empty one a read whose wait ran out.
inline std::shared_ptr<Script> scriptedKeys(std::initializer_list<std::string> chunks) {
    auto script = std::make_shared<Script>();
    script->chunks.assign(chunks.begin(), chunks.end());
    return script;
}

// How `run` ended the program: its exit code, or -1 where it returned.
inline int endCodeOf(const std::function<void()>& run) {
    return runUntilEnd(run).value_or(-1);
}

// Lines as a pipe would bring them.
inline std::shared_ptr<Script> linesScript(const std::vector<std::string>& lines) {
    auto script = std::make_shared<Script>();
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    script->chunks.push_back(all);
    return script;
}

// Output as the console writes it, in the pieces that must reach the terminal whole.
inline const std::vector<std::string>& outputPieces() {
    static const std::vector<std::string> pieces = {
        "a", "b", "\b", "\x1b[K", "\r\n", "m", "\xc3\xb6", "\x1b[A", "\x1b[80G", "\x1b[K", "9"};
    return pieces;
}

// A terminal that takes `first` bytes of the first write and then everything.
inline std::shared_ptr<Script> cutOnce(Console& c, std::size_t first) {
    // The look at the keys during the cut finds none, the terminal still there; then the input
    // ends.
    auto script = scriptedKeys({""});
    c = scriptedConsole(script, InputMode::Editing);
    auto write = c.io.write;
    auto writes = std::make_shared<int>(0);
    c.io.write = [=](std::string_view bytes, bool mayWait) {
        return write((*writes)++ == 0 ? bytes.substr(0, first) : bytes, mayWait);
    };
    for (const std::string& piece : outputPieces()) c.writer.pending += piece;
    return script;
}

// A clock that reads a given time and moves on to the time slept towards at every wait.
struct PinnedClock {
    TimeOfDay now{10, 15, 30, 0};
    int waits = 0;
};

inline Clock pinnedClock(const std::shared_ptr<PinnedClock>& pinned) {
    Clock clock;
    clock.now = [pinned] { return pinned->now; };
    clock.sleepTowards = [pinned](TimeOfDay, TimeOfDay due) {
        if (++pinned->waits > kRunawayWaits) stopRunaway("the clock was waited on without end");
        pinned->now = due;
    };
    clock.glance = [] {};
    return clock;
}

// A random source whose draws are given in advance, with a record of the seedings.
struct ScriptedDraws {
    std::deque<std::uint16_t> values;
    std::vector<std::uint16_t> bounds;  // the bound of every draw, in order
    std::vector<TimeOfDay> seedings;
};

inline RandomSource scriptedRandom(const std::shared_ptr<ScriptedDraws>& draws, Clock clock) {
    RandomSource source;
    source.clock = std::move(clock);
    source.seed = [draws](TimeOfDay t) { draws->seedings.push_back(t); };
    source.draw = [draws](std::uint16_t bound) -> std::uint16_t {
        draws->bounds.push_back(bound);
        if (draws->bounds.size() > kRunawayLimit) stopRunaway("draws without end");
        if (draws->values.empty()) return 0;
        const std::uint16_t v = draws->values.front();
        draws->values.pop_front();
        return v;
    };
    return source;
}

}  // namespace zk::testing
