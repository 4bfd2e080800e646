// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_terminal.hpp"

#include <algorithm>
#include <csignal>
#include <limits>
#include <sstream>

#include "support/run.hpp"

namespace zk::testing {
namespace {

// Stands for a wait without limit. It is compared with, but not stored as the time: adding a later
// timeout to it would overflow.
constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view kClear = "\x1b[H\x1b[2J";
// Calls on the process with nothing arriving between them, beyond any a program needs.
constexpr int kSpinCalls = 20000;

}  // namespace

// Sums the gaps into absolute times and gives one arrival per event, or one per chunk for keys.
// Each arrival points at its event inside `c`, so the case has to stay where it is for as long as
// the arrivals are used.
std::vector<Incoming> arrivalsOf(const Case& c) {
    std::vector<Incoming> out;
    std::int64_t at = 0;
    for (const Event& e : c.events) {
        if (e.kind != EventKind::Keys) {
            at += e.gapMs;
            out.push_back({at, &e, {}, {}});
            continue;
        }
        // A key counts where its last byte comes; CR LF where its CR does. An Esc alone that
        // ends a chunk counts with the next byte, if that comes within the Esc's wait, or else
        // once the wait has run out.
        auto decisive = [&](std::size_t k) {
            // With "a" and CR LF cut after two bytes, the first chunk already holds both keys,
            // since 1 + 1 <= 2. The LF in the next chunk then brings a byte but no key.
            return e.keys[k].bytes == "\r\n" ? std::size_t{1} : e.keys[k].bytes.size();
        };
        std::size_t key = 0;
        std::size_t keyStart = 0;
        std::size_t offset = 0;
        for (const Chunk& chunk : chunksOf(e)) {
            at += chunk.gapMs;
            Incoming a{at, &e, chunk.bytes, {}};
            // An Esc that ended the chunk before moves to this one, ahead of its keys, when the
            // gap is under 100 ms: after 40 ms it moves, after 100 it stays. Only the key moves;
            // its byte stays in the chunk that brought it.
            if (!out.empty() && out.back().event == &e && out.back().escWaits &&
                chunk.gapMs < 100) {
                out.back().escWaits = false;
                a.keys.push_back(out.back().keys.back());
                out.back().keys.pop_back();
            }
            offset += chunk.bytes.size();
            while (key < e.keys.size() && keyStart + decisive(key) <= offset) {
                a.keys.push_back(e.keys[key]);
                keyStart += e.keys[key].bytes.size();
                // Set anew for each key, so the last key of the chunk decides. `keyStart` already
                // stands past the key here, and equals `offset` only when the Esc is the chunk's
                // last byte.
                a.escWaits =
                    e.keys[key].loneEsc && keyStart == offset && c.world.mode == InputMode::Editing;
                ++key;
            }
            out.push_back(std::move(a));
        }
    }
    // An arrival without an event closes every case, ten seconds after the last one, so that a
    // program still waiting for input comes to an end.
    out.push_back({at + 10000, nullptr, {}, {}});
    return out;
}

std::string describe(const Snapshot& s) {
    std::ostringstream out;
    for (std::size_t i = 0; i < s.rows.size(); ++i)
        out << "    " << i + 1 << "|" << s.rows[i] << "|\n";
    out << "    cursor on row " << s.row + 1 << ", column " << s.column + 1 << "\n";
    return out.str();
}

// The arrivals are made from `case_`, not from the parameter, because they point into it. A
// `heldAtStart` of -1 leaves the output free; 0 holds it at once; 5 holds it with five bytes still
// to take.
FakeTerminal::FakeTerminal(const Case& c) : case_(c), world_(c.world), width_(c.world.width) {
    arrivals_ = arrivalsOf(case_);
    trainerInFront_ = !world_.startsBehind;
    held_ = world_.heldAtStart >= 0;
    budget_ = std::max(world_.heldAtStart, 0);
    screen.width = width_;
    screen.lfIsNewLine = !c.world.carriageReturn;
}

Snapshot FakeTerminal::snapshot() const {
    // A row just filled leaves its wrap pending, and the cursor then counts one column further:
    // column 79 with a wrap pending is given as 80.
    return {screen.rows(), screen.row, screen.column + (screen.wrapPending ? 1 : 0)};
}

void FakeTerminal::noteCall() {
    // The count starts again with each arrival taken, so only calls between two arrivals add up.
    // The reason is noted before the run ends.
    if (++calls_ <= kSpinCalls) return;
    spin = "calls on the process again and again while nothing arrives";
    endRun(-1);
}

// Moves the clock on, never back: to the next arrival if it comes no later than `untilMs`, or else
// to `untilMs`. The caller has to apply what it gets. With no arrivals left and no limit the clock
// stands still, and null means that nothing will ever come.
const Incoming* FakeTerminal::nextWithin(std::int64_t untilMs) {
    if (next_ >= arrivals_.size()) {
        if (untilMs != kForever) now_ = std::max(now_, untilMs);
        return nullptr;
    }
    const Incoming& a = arrivals_[next_];
    if (a.atMs > untilMs) {
        now_ = std::max(now_, untilMs);
        return nullptr;
    }
    now_ = std::max(now_, a.atMs);
    calls_ = 0;
    ++next_;
    return &a;
}

bool FakeTerminal::signalsWait() const {
    return interrupt_ || continued_ || resized_ || stopWaits_ || !endings_.empty();
}

void FakeTerminal::accept(std::string_view bytes) {
    // The screen interprets the bytes and `written` keeps them raw. The terminal's echo and the
    // shell's text go to the screen alone, so `written` holds only the program's own output.
    screen.feed(bytes);
    written += bytes;
}

void FakeTerminal::apply(const Incoming& a) {
    const bool terminal = world_.mode == InputMode::Editing;
    if (a.event == nullptr) {  // the case's end: the terminal goes, or the pipe ends
        if (!terminal) {
            inputEnded_ = true;
            return;
        }
        hungUp_ = true;
        // Where this signal is not raised, a read learns of the hang-up by its Ended status
        // instead.
        if (world_.hangUpSignals && world_.hangUpSignalFirst && trainerInFront_)
            endings_.insert(SIGHUP);
        return;
    }
    const Event& e = *a.event;
    switch (e.kind) {
        case EventKind::Keys:
            // Keys go to the group in front; one that is stopped reads none.
            if (!terminal || (trainerInFront_ && !stopped_)) input_ += a.bytes;
            return;
        case EventKind::Signal:
            if (e.signal == SignalKind::Int || e.signal == SignalKind::IntTyped) {
                if (world_.interruptIgnored) return;
                interrupt_ = true;
                interruptEchoed_ =
                    e.signal == SignalKind::IntTyped && world_.terminalEchoesInterrupt;
                if (interruptEchoed_) screen.feed("^C");  // the terminal's own echo
            } else if (e.signal == SignalKind::Winch) {
                resized_ = true;
            } else if (e.signal != SignalKind::Hup || world_.hangUpSignals) {
                endings_.insert(signalNumber(e.signal));
            }
            return;
        case EventKind::Stop:
            continued_ = false;  // a stop takes back a continue not yet taken
            stopWaits_ = true;
            return;
        case EventKind::Continue:
            stopWaits_ = false;  // and a continue a stop
            continued_ = true;
            if (e.front != Front::Same) trainerInFront_ = e.front == Front::Trainer;
            return;
        case EventKind::ShellTakesFront:
            trainerInFront_ = false;
            return;
        case EventKind::ShellWrites:
            screen.feed(e.text);
            return;
        case EventKind::Resize:
            width_ = e.width;
            screen.width = e.width;
            if (e.signalled) resized_ = true;
            return;
        case EventKind::Hold:
            held_ = true;
            budget_ = e.budget;
            return;
        case EventKind::Release:
            held_ = false;
            return;
        case EventKind::HangUp:
            apply({a.atMs, nullptr, {}, {}});
            return;
        case EventKind::ClockSet:
            wallOffsetMs_ += e.deltaMs;
            clockSet_ = true;
            return;
    }
}

// Time runs on while stopped, and what arrives is applied, though keys from a terminal are lost.
// The continue is applied as well, so the next `arrivals` reports it. It may leave the shell in
// front, which the caller has to ask about.
void FakeTerminal::stoppedUntilContinued() {
    stopped_ = true;
    for (;;) {
        const Incoming* a = nextWithin(kForever);
        if (a == nullptr || a->event == nullptr || a->event->kind == EventKind::HangUp)
            endWith({ProgramEnd::How::Killed, SIGKILL});  // no one continues it
        apply(*a);
        if (a->event->kind == EventKind::Continue) break;
    }
    stopped_ = false;
}

// A stop or an end that leaves the terminal inside a piece of the program's output (an escape
// sequence, a UTF-8 character, CR LF) where the terminal was taking output: the shell's report, or
// whatever comes next, would land inside it.
void FakeTerminal::checkPieceFinished(const char* at) {
    // After a write that was cut short the program could not finish its piece, and after a hang-up
    // nobody sees it.
    if (!refused.empty() || hungUp_) return;
    const bool crAlone = !written.empty() && written.back() == '\r';
    if (!screen.pending.empty() || crAlone)
        violations.push_back(std::string(at) + " inside a piece of its output");
}

void FakeTerminal::endWith(ProgramEnd how) {
    // A killed program had no chance to finish its output, so it is not held to that.
    if (how.how != ProgramEnd::How::Killed) checkPieceFinished("ended");
    end = how;
    endRun(how.code);
}

// The hooks work on this object's state through `this`, so it has to outlive them and stay in
// place. Time passes only in those that wait: a read, a write that may wait, a sleep and the
// stops.
ConsoleIo FakeTerminal::io() {
    ConsoleIo io;
    io.read = [this](int timeoutMs) -> ReadResult {
        noteCall();
        const bool terminal = world_.mode == InputMode::Editing;
        const std::int64_t until = timeoutMs < 0 ? kForever : now_ + timeoutMs;
        for (;;) {
            if (!input_.empty()) {
                // Bytes already come go before an end or a signal, at most 4096 at a time; the
                // rest waits for the next read.
                read_ = input_.substr(0, 4096);
                input_.erase(0, read_.size());
                return {ReadStatus::Data, read_};
            }
            if (hungUp_ || (!terminal && inputEnded_)) return {ReadStatus::Ended, {}};
            if (signalsWait()) return {ReadStatus::Interrupted, {}};
            if (timeoutMs == 0) return {ReadStatus::TimedOut, {}};
            const Snapshot before = snapshot();
            const Incoming* a = nextWithin(until);
            if (a == nullptr) return {ReadStatus::TimedOut, {}};
            // The screen is taken before the arrival is applied, since an echo, the shell's text
            // or a new width would change it. The key is the arrival's index in `arrivals_`.
            settled[static_cast<std::size_t>(a - arrivals_.data())] = before;
            apply(*a);
            if (hungUp_ && signalsWait()) return {ReadStatus::Interrupted, {}};  // SIGHUP first
        }
    };
    io.write = [this](std::string_view bytes, bool mayWait) -> std::size_t {
        noteCall();
        refused.clear();
        const bool terminal = world_.mode == InputMode::Editing;
        std::size_t sent = 0;
        for (;;) {
            // A terminal that has gone swallows everything, so a writer is not left waiting on it.
            if (hungUp_ || !held_) {
                accept(bytes.substr(sent));
                return bytes.size();
            }
            // The terminal takes what it still may of a screen, then nothing.
            if (budget_ > 0 && sent == 0 && bytes.substr(0, kClear.size()) == kClear) {
                // With a budget of 10 and a screen of 500 bytes, ten are taken and the budget is
                // spent. After a release the loop goes on from byte 10. A held write that does not
                // begin with a clear gets nothing.
                sent = std::min<std::size_t>(static_cast<std::size_t>(budget_), bytes.size());
                accept(bytes.substr(0, sent));
                budget_ = 0;
                if (sent == bytes.size()) return sent;
            }
            if (!mayWait) {
                refused = bytes.substr(sent);
                return sent;
            }
            // Keys typed or a signal come first: the write gives way to them.
            if ((terminal && !input_.empty()) || signalsWait()) return sent;
            // No screen is noted in `settled` here: the program is still writing, not waiting for
            // input.
            const Incoming* a = nextWithin(kForever);
            if (a == nullptr) endWith({ProgramEnd::How::Killed, SIGKILL});  // nothing will come
            apply(*a);
            if (terminal && hungUp_) return sent;  // the keys' side reports the hang-up first
        }
    };
    // Hands over what has come and forgets it, except the stop. That stays until `letStopThrough`
    // or a continue clears it, and reads and sleeps keep being interrupted until then.
    io.arrivals = [this] {
        noteCall();
        Arrivals a;
        a.interrupt = interrupt_;
        a.interruptEchoed = interrupt_ && interruptEchoed_;
        a.stop = stopWaits_;
        a.continued = continued_;
        a.resized = resized_;
        a.ending = endings_.empty() ? 0 : *endings_.begin();
        interrupt_ = interruptEchoed_ = continued_ = resized_ = false;
        endings_.clear();
        return a;
    };
    io.glance = [this] { noteCall(); };
    io.width = [this] { return width_; };
    // The steady time, which setting the wall clock does not move.
    io.nowMs = [this] { return now_; };
    // True when keys or a signal cut the sleep short; false when the time is up, the clock was
    // set, or the wall clock lies outside the span from `readNs` to `wakeNs`.
    io.sleepUntil = [this](std::int64_t wakeNs, std::int64_t readNs, bool keys) {
        noteCall();
        const std::int64_t wakeMs = wakeNs / 1000000;
        const std::int64_t wall = (now_ + wallOffsetMs_) * 1000000;
        if (wall < readNs || wall >= wakeNs) return false;
        if ((keys && (!input_.empty() || hungUp_)) || signalsWait()) return true;
        for (;;) {
            clockSet_ = false;
            const Snapshot before = snapshot();
            // A wake at wall time 5000 with an offset of 200 falls at 4800 on the steady clock.
            // Arrivals up to 4799 are taken in the sleep; one at 4800 is left for the next call
            // that waits.
            const Incoming* a = nextWithin(wakeMs - wallOffsetMs_ - 1);
            if (a == nullptr) {
                now_ = wakeMs - wallOffsetMs_;
                return false;
            }
            settled[static_cast<std::size_t>(a - arrivals_.data())] = before;
            apply(*a);
            if (clockSet_) return false;
            if ((keys && (!input_.empty() || hungUp_)) || signalsWait()) return true;
        }
    };
    io.inFront = [this] {
        noteCall();
        return hungUp_ || trainerInFront_;
    };
    io.takeModes = [this] {
        noteCall();
        if (!hungUp_ && !trainerInFront_)
            violations.push_back("took its own modes while the shell held the terminal's front");
        modes = Modes::Trainers;
    };
    io.giveModesBack = [this] {
        if (modes == Modes::Trainers) modes = Modes::AsFound;
    };
    // Here the stop that `arrivals` reported takes effect. The call comes back only once a
    // continue has arrived.
    io.letStopThrough = [this] {
        noteCall();
        if (!stopWaits_) return;  // a continue overtook it
        stopWaits_ = false;
        if (world_.orphaned) return;  // the kernel discards it
        if (modes == Modes::Trainers) violations.push_back("stopped in its own modes");
        checkPieceFinished("stopped");
        stoppedUntilContinued();
    };
    // False tells the caller that no stop is possible in an orphaned group, so waiting for the
    // front that way would not end.
    io.stopInBackground = [this] {
        noteCall();
        if (world_.orphaned) return false;
        if (modes == Modes::Trainers) violations.push_back("stopped in its own modes");
        checkPieceFinished("stopped");
        stoppedUntilContinued();
        return true;
    };
    // The modes count as given back before the run ends, as with a hang-up and a plain exit.
    io.endBySignal = [this](int sig) {
        if (modes == Modes::Trainers) modes = Modes::AsFound;
        endWith({ProgramEnd::How::Signal, sig});
    };
    io.endByHangUp = [this] {
        noteCall();
        if (!world_.hangUpSignals) return;  // SIGHUP ignored at start
        if (modes == Modes::Trainers) modes = Modes::AsFound;
        endWith({ProgramEnd::How::Signal, SIGHUP});
    };
    io.exit = [this](int code) {
        if (modes == Modes::Trainers) modes = Modes::AsFound;
        endWith({ProgramEnd::How::Exit, code});
    };
    return io;
}

}  // namespace zk::testing
