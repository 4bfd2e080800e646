// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/console_model.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <limits>
#include <set>

#include "console/codepage.hpp"
#include "console/number.hpp"

namespace zk::testing {
namespace {

constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kLineRoom = 126;  // a typed line holds no more
constexpr std::size_t kRedrawn = 100;   // lines a redraw brings back

struct Ended {};  // the model's program has ended

const TypedKey kEsc{KeyClass::EraseLine, 0, "\x1b", true, "Esc"};

std::string utf8Of(std::string_view cp437) {
    std::string out;
    for (char ch : cp437) appendUtf8Of(out, static_cast<unsigned char>(ch));
    return out;
}

std::string placeText(ReadPlace p) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(p.site), p.detail);
    return text;
}

class Model {
  public:
    explicit Model(const Case& c)
        : case_(c),
          world_(c.world),
          arrivals_(arrivalsOf(case_)),
          terminalWidth_(c.world.width),
          front_(!c.world.startsBehind),
          held_(c.world.heldAtStart >= 0) {}

    Expected run() {
        try {
            start();
            for (const Step& step : case_.steps) perform(step);
        } catch (const Ended&) {
        }
        return out_;
    }

  private:
    bool typing() const { return world_.mode == InputMode::Editing; }

    // ---- The world: what arrives, and what it does before the program sees it.

    const Incoming* take(std::int64_t until, bool waiting) {
        if (next_ >= arrivals_.size()) {
            if (until != kForever) now_ = std::max(now_, until);
            return nullptr;
        }
        const Incoming& a = arrivals_[next_];
        if (a.atMs > until) {
            now_ = std::max(now_, until);
            return nullptr;
        }
        if (waiting) {
            out_.settled.push_back(next_);
            if (known_) out_.screens[next_] = screen();
        }
        now_ = std::max(now_, a.atMs);
        ++next_;
        arrive(a);
        return &a;
    }

    void hangUp() {
        if (!typing()) {
            inputEnded_ = true;
            return;
        }
        hungUp_ = true;
        if (world_.hangUpSignals && world_.hangUpSignalFirst && front_) endings_.insert(SIGHUP);
    }

    // Keys that reach the program. An LF right after a CR, which bytes the program never got may
    // have stood between, is the end of the same line.
    void deliver(const Incoming& a) {
        // An Esc alone still waiting met no rest within its wait: these bytes come after it.
        if (escWaits_) {
            if (input_.empty())
                kept_.push_back(kEsc);
            else
                input_.push_back(kEsc);
            escWaits_ = false;
        }
        std::vector<TypedKey> keys = a.keys;
        if (a.escWaits) {
            keys.pop_back();
            escWaits_ = true;
            escSince_ = a.atMs;
        }
        for (TypedKey k : keys) {
            if (afterCr_ && k.bytes.front() == '\n' && k.bytes.size() == 1) {
                k.cls = KeyClass::Ignored;
                k.lfOfCrLf = true;
            }
            afterCr_ = k.bytes.back() == '\r';
            input_.push_back(k);
        }
        if (a.escWaits) afterCr_ = false;  // its byte came after the rest
        bytesWaiting_ = true;
    }

    void arrive(const Incoming& a) {
        if (a.event == nullptr) {
            hangUp();
            return;
        }
        const Event& e = *a.event;
        switch (e.kind) {
            case EventKind::Keys:
                if (!typing() || (front_ && !stopped_)) deliver(a);
                return;
            case EventKind::Signal:
                if (e.signal == SignalKind::Int || e.signal == SignalKind::IntTyped) {
                    if (world_.interruptIgnored) return;
                    interrupt_ = true;
                    echoed_ = e.signal == SignalKind::IntTyped && world_.terminalEchoesInterrupt;
                    if (echoed_) {
                        line_ += "^C";  // the terminal shows it where its cursor stands
                        if (unshown_) known_ = false;
                    }
                } else if (e.signal == SignalKind::Winch) {
                    resized_ = true;
                } else if (e.signal != SignalKind::Hup || world_.hangUpSignals) {
                    endings_.insert(signalNumber(e.signal));
                }
                return;
            case EventKind::Stop:
                continued_ = false;
                stopWaits_ = true;
                return;
            case EventKind::Continue:
                stopWaits_ = false;
                continued_ = true;
                if (e.front != Front::Same) front_ = e.front == Front::Trainer;
                return;
            case EventKind::ShellTakesFront:
                front_ = false;
                return;
            case EventKind::ShellWrites:
                known_ = false;
                return;
            case EventKind::Resize:
                // What stands on the screen is the terminal's to lay out anew, each its own way,
                // until the program draws it again.
                terminalWidth_ = e.width;
                resized_ |= e.signalled;
                known_ = false;
                return;
            case EventKind::Hold:
                held_ = true;
                return;
            case EventKind::Release:
                held_ = false;
                return;
            case EventKind::HangUp:
                hangUp();
                return;
            case EventKind::ClockSet:
                wallOffsetMs_ += e.deltaMs;
                clockSet_ = true;
                return;
        }
    }

    bool signalsWait() const {
        return interrupt_ || continued_ || resized_ || stopWaits_ || !endings_.empty();
    }

    Arrivals takeSignals() {
        Arrivals a;
        a.interrupt = interrupt_;
        a.interruptEchoed = interrupt_ && echoed_;
        a.stop = stopWaits_;
        a.continued = continued_;
        a.resized = resized_;
        a.ending = endings_.empty() ? 0 : *endings_.begin();
        interrupt_ = echoed_ = continued_ = resized_ = false;
        endings_.clear();
        return a;
    }

    void stoppedUntilContinued() {
        stopped_ = true;
        for (;;) {
            const Incoming* a = take(kForever, false);
            if (a == nullptr || a->event == nullptr || a->event->kind == EventKind::HangUp)
                end({ProgramEnd::How::Killed, SIGKILL}, false);
            if (a->event->kind == EventKind::Continue) break;
        }
        stopped_ = false;
    }

    // ---- The screen as the user sees it.

    int widthNow() const { return terminalWidth_ > 0 && terminalWidth_ < 80 ? terminalWidth_ : 80; }

    Snapshot screen() const {
        Snapshot s;
        const auto w = static_cast<std::size_t>(layout_);
        auto rowsOf = [&](const std::string& text) {
            for (std::size_t at = 0;; at += w) {
                std::string row =
                    utf8Of(std::string_view(text).substr(std::min(at, text.size()), w));
                while (!row.empty() && row.back() == ' ') row.pop_back();
                s.rows.push_back(row);
                if (at + w > text.size()) break;
            }
        };
        for (const std::string& l : lines_) rowsOf(l);
        rowsOf(line_);
        s.row = static_cast<int>(s.rows.size()) - 1;
        s.column = static_cast<int>(line_.size() % w);
        return s;
    }

    void write(std::string_view text) {
        line_ += text;
        if (!text.empty()) unshown_ = true;
    }

    void endLine() {
        lines_.push_back(std::move(line_));
        line_.clear();
        unshown_ = true;
    }

    void clearScreen() {
        lines_.clear();
        line_.clear();
        layout_ = widthNow();
        known_ = true;
        unshown_ = true;
    }

    void redraw() {
        if (lines_.size() > kRedrawn)
            lines_.erase(lines_.begin(), lines_.end() - static_cast<std::ptrdiff_t>(kRedrawn));
        layout_ = widthNow();
        known_ = true;
        unshown_ = true;
    }

    // ---- The ends.

    [[noreturn]] void end(ProgramEnd how, bool screenKnown) {
        out_.end = how;
        if (screenKnown && known_ && !hungUp_) out_.finalScreen = screen();
        throw Ended{};
    }

    [[noreturn]] void endByBreak(bool echoed) {
        lines_.push_back(line_ + (echoed ? "" : "^C"));
        line_.clear();
        end({ProgramEnd::How::Exit, 255}, true);
    }

    [[noreturn]] void endProgram(int code) {
        show();
        end({ProgramEnd::How::Exit, code}, true);
    }

    [[noreturn]] void runtimeError(int code, ReadPlace place) {
        write("Laufzeitfehler " + std::to_string(code) + " bei " + placeText(place));
        endLine();
        endProgram(code);
    }

    [[noreturn]] void endByHangUp() {
        if (world_.hangUpSignals) end({ProgramEnd::How::Signal, SIGHUP}, false);
        runtimeError(100, coming_);
    }

    // ---- Stops, continues and the modes: the trainer's own only in front.

    static void gather(Arrivals& into, const Arrivals& more) {
        if (!into.interrupt) into.interruptEchoed = more.interruptEchoed;
        into.interrupt |= more.interrupt;
        into.stop |= more.stop;
        into.continued |= more.continued;
        into.resized |= more.resized;
        if (into.ending == 0) into.ending = more.ending;
    }

    bool inFront() const { return hungUp_ || front_; }

    void comeBack(Arrivals& a) {
        gather(a, takeSignals());
        while (a.ending == 0 && !a.interrupt && !inFront()) {
            if (world_.orphaned) break;
            stoppedUntilContinued();
            gather(a, takeSignals());
        }
        gather(a, takeSignals());
        a.continued = false;
    }

    // Before the first screen: in the front, or stopped until there, and whatever came before it
    // holds the terminal acted on first: an end, an interrupt, a terminal that has gone. The rest
    // waits for the first look.
    void start() {
        if (typing()) comeBack(waiting_);
        endsBeforeTheFirstScreen();
        if (typing() && readKeys(0, false) == Read::Ended) endByHangUp();
        endsBeforeTheFirstScreen();
    }

    void endsBeforeTheFirstScreen() {
        gather(waiting_, takeSignals());
        if (waiting_.ending != 0) end({ProgramEnd::How::Signal, waiting_.ending}, false);
        if (waiting_.interrupt) endByBreak(waiting_.interruptEchoed);
    }

    // What came from outside, acted on; true when the screen was drawn anew.
    bool look() {
        Arrivals a = waiting_;
        waiting_ = {};
        gather(a, takeSignals());
        if (a.ending != 0) end({ProgramEnd::How::Signal, a.ending}, false);
        const bool drawAnew = a.stop || a.continued || a.resized;
        if (a.stop) {
            stopWaits_ = false;
            if (!world_.orphaned) stoppedUntilContinued();
            a.stop = false;
            comeBack(a);
        }
        if (a.continued) comeBack(a);
        if (a.ending != 0) end({ProgramEnd::How::Signal, a.ending}, false);
        if (a.interrupt) endByBreak(a.interruptEchoed);
        if (drawAnew) redraw();
        return drawAnew;
    }

    // ---- Keys.

    // An Esc alone whose wait has run out by the time the program looks: it erases the line.
    void escDecided() {
        if (!escWaits_ || now_ < escSince_ + 100) return;
        kept_.push_back(kEsc);
        escWaits_ = false;
    }

    void checkKeptBreak() {
        for (const TypedKey& k : kept_)
            if (k.cls == KeyClass::Break) endByBreak(false);
    }

    // The keys that have come are read: a pipe's last line begun is noted as they are.
    void readInput() {
        for (const TypedKey& k : input_) {
            if (!k.lfOfCrLf) lineBegun_ = k.cls != KeyClass::Enter;
            kept_.push_back(k);
        }
        input_.clear();
        bytesWaiting_ = false;
    }

    enum class Read { Data, TimedOut, Ended, Interrupted };

    Read readKeys(int timeoutMs, bool waiting) {
        const std::int64_t until = timeoutMs < 0 ? kForever : now_ + timeoutMs;
        for (;;) {
            if (bytesWaiting_) {
                readInput();
                return Read::Data;
            }
            if (hungUp_ || (!typing() && inputEnded_)) return Read::Ended;
            if (signalsWait()) return Read::Interrupted;
            // The read waits for the Esc's rest first, where that wait ends within its own.
            if (escWaits_ && (timeoutMs < 0 || escSince_ + 100 <= now_ + timeoutMs)) {
                now_ = std::max(now_, escSince_ + 100);
                escDecided();
                return Read::TimedOut;
            }
            if (timeoutMs == 0) return Read::TimedOut;
            if (take(until, waiting) == nullptr) return Read::TimedOut;
            if (hungUp_ && signalsWait()) return Read::Interrupted;
        }
    }

    // All output shown; a terminal that holds it keeps the program writing, while keys are kept
    // and what comes from outside is acted on.
    void show() {
        if (!unshown_) return;
        while (held_ && !hungUp_) {
            // Keys typed or a signal: the write gives way to them, and goes on after.
            if ((typing() && bytesWaiting_) || signalsWait()) {
                if (typing()) {
                    escDecided();
                    readInput();
                    checkKeptBreak();
                }
                look();
                continue;
            }
            if (take(kForever, false) == nullptr) end({ProgramEnd::How::Killed, SIGKILL}, false);
            if (typing() && hungUp_) {
                // The write gives way to the keys' side, which has ended: at once, but for a
                // Ctrl-C kept before.
                checkKeptBreak();
                endByHangUp();
            }
        }
        unshown_ = false;
    }

    Read waitForKeys(int timeoutMs) {
        show();
        const Read r = readKeys(timeoutMs, true);
        if (r == Read::Ended && typing()) endByHangUp();
        if (look()) show();
        return r;
    }

    // Applies a typed key; true when it ended the line.
    bool applyTyped(const TypedKey& k) {
        auto put = [&](std::string_view chars) {
            chars = chars.substr(0, kLineRoom - edit_.size());
            edit_ += chars;
            write(chars);
        };
        auto erase = [&](std::size_t n) {
            n = std::min(n, edit_.size());
            edit_.resize(edit_.size() - n);
            line_.resize(line_.size() - n);
            if (n > 0) unshown_ = true;
        };
        const std::string_view further = edit_.size() < previous_.size()
                                             ? std::string_view(previous_).substr(edit_.size())
                                             : std::string_view();
        switch (k.cls) {
            case KeyClass::Char:
                put(std::string(1, static_cast<char>(k.ch)));
                return false;
            case KeyClass::Enter:
                endLine();
                return true;
            case KeyClass::EraseChar:
                erase(1);
                return false;
            case KeyClass::EraseLine:
                erase(edit_.size());
                return false;
            case KeyClass::RecallOne:
                put(further.substr(0, 1));
                return false;
            case KeyClass::RecallAll:
                put(further);
                return false;
            case KeyClass::Break:
                endByBreak(false);
            case KeyClass::Ignored:
                return false;
        }
        return false;
    }

    bool applyPiped(const TypedKey& k) {
        if (k.cls == KeyClass::Char && edit_.size() < kLineRoom) edit_ += static_cast<char>(k.ch);
        return k.cls == KeyClass::Enter;
    }

    std::string takeLine() {
        previous_ = edit_;
        std::string line = std::move(edit_);
        edit_.clear();
        return line;
    }

    std::string readLine(ReadPlace place) {
        coming_ = place;
        show();
        for (;;) {
            while (!kept_.empty()) {
                const TypedKey k = kept_.front();
                kept_.pop_front();
                if (typing() ? applyTyped(k) : applyPiped(k)) return takeLine();
            }
            if (!typing() && inputEnded_ && !bytesWaiting_) {
                if (lineBegun_) {
                    lineBegun_ = false;
                    return takeLine();
                }
                runtimeError(100, place);
            }
            show();
            if (kept_.empty()) waitForKeys(-1);
        }
    }

    std::int32_t readNumber(ReadPlace place) {
        for (;;) {
            const NumberScan scan = scanNumber(readLine(place));
            if (scan.kind == NumberScanKind::Number) return scan.value;
            if (scan.kind == NumberScanKind::Bad) runtimeError(106, place);
        }
    }

    void glance() {
        if (!typing()) {
            show();
            if (look()) show();
            return;
        }
        checkKeptBreak();
        waitForKeys(0);
        checkKeptBreak();
    }

    bool sleepUntil(std::int64_t wakeMs, std::int64_t readMs, bool keys) {
        const std::int64_t wall = now_ + wallOffsetMs_;
        if (wall < readMs || wall >= wakeMs) return false;
        auto woken = [&] { return (keys && (bytesWaiting_ || hungUp_)) || signalsWait(); };
        if (woken()) return true;
        for (;;) {
            clockSet_ = false;
            if (take(wakeMs - wallOffsetMs_ - 1, true) == nullptr) {
                now_ = wakeMs - wallOffsetMs_;
                return false;
            }
            if (clockSet_) return false;
            if (woken()) return true;
        }
    }

    void pauseUntil(std::int64_t wakeMs, std::int64_t readMs) {
        const bool keys = typing();
        if (keys) checkKeptBreak();
        show();
        while (sleepUntil(wakeMs, readMs, keys)) {
            escDecided();
            glance();
        }
    }

    void perform(const Step& step) {
        switch (step.kind) {
            case StepKind::Screen:
                if (step.clear) clearScreen();
                for (const std::string& line : step.lines) {
                    write(line);
                    endLine();
                }
                return;
            case StepKind::ReadLine:
                out_.results.push_back(readLine(step.place));
                return;
            case StepKind::ReadNumber:
                out_.results.push_back(std::to_string(readNumber(step.place)));
                return;
            case StepKind::Glance:
                glance();
                return;
            case StepKind::PauseUntil: {
                coming_ = step.place;
                const std::int64_t readMs = now_ + wallOffsetMs_;
                pauseUntil(readMs + step.ms, readMs);
                return;
            }
            case StepKind::End:
                endProgram(step.code);
        }
    }

    Case case_;
    World world_;
    std::vector<Incoming> arrivals_;
    std::size_t next_ = 0;
    std::int64_t now_ = 0;
    std::int64_t wallOffsetMs_ = 0;
    int terminalWidth_ = 80;
    bool front_ = true;
    bool held_ = false;
    bool stopped_ = false;
    Arrivals waiting_{};  // taken before the first screen, to be acted on at the first look
    bool hungUp_ = false;
    bool inputEnded_ = false;
    bool clockSet_ = false;
    bool interrupt_ = false;
    bool echoed_ = false;
    bool continued_ = false;
    bool resized_ = false;
    bool stopWaits_ = false;
    std::set<int> endings_;
    std::vector<TypedKey> input_;  // come, not yet read
    bool bytesWaiting_ = false;    // bytes have come that were not read yet, keys or not
    bool afterCr_ = false;         // the last byte that reached the program was a CR
    bool escWaits_ = false;        // an Esc alone waits for its rest, since escSince_
    std::int64_t escSince_ = 0;

    std::vector<std::string> lines_;  // since the last clear
    std::string line_;
    int layout_ = 80;
    bool known_ = true;     // nothing but the program has written since the last clear
    bool unshown_ = false;  // written, not yet taken by the terminal

    std::string edit_;
    std::string previous_;
    std::deque<TypedKey> kept_;
    ReadPlace coming_{};
    bool lineBegun_ = false;

    Expected out_;
};

}  // namespace

Expected expectedOf(const Case& c) {
    return Model(c).run();
}

}  // namespace zk::testing
