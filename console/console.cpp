// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/console.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "console/codepage.hpp"
#include "console/number.hpp"

namespace zk {
namespace {

constexpr std::string_view kClear = "\x1b[H\x1b[2J";  // home, then blank the whole screen
constexpr std::string_view kEraseToEnd = "\x1b[K";

[[noreturn]] void exitWith(Console& c, int code) {
    c.io.exit(code);
    std::abort();  // the exit hook never returns
}

std::int64_t now(const Console& c) {
    return c.io.nowMs ? c.io.nowMs() : 0;
}

// A terminal narrower than 80 columns wraps by itself; wrapping at its width keeps the console's
// cursor where the terminal's is.
int widthNow(const Console& c) {
    const int terminal = c.io.width ? c.io.width() : kScreenColumns;
    return terminal > 0 && terminal < kScreenColumns ? terminal : kScreenColumns;
}

// Where the piece of terminal output that holds the byte at `at` ends: a control sequence, a
// UTF-8 character, a CR LF pair, or a byte of its own. A write cut short inside a piece is
// finished before anything else goes out, so that the terminal never takes what follows as part
// of it.
std::size_t pieceEnd(std::string_view bytes, std::size_t at) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = i + 1;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead == 0x1B && end < bytes.size() && bytes[end] == '[') {
            ++end;  // parameters and intermediates, then the final byte
            while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x40) ++end;
            end = std::min(end + 1, bytes.size());
        } else if (lead == 0x1B || (lead == '\r' && end < bytes.size() && bytes[end] == '\n')) {
            end = std::min(end + 1, bytes.size());
        } else if (lead >= 0xC0) {
            while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
                ++end;
        }
        if (at < end) return at == i ? at : end;
        i = end;
    }
    return bytes.size();
}

// Ctrl-Break: "^C" after all output, then the end with exit code 255 and no closing screen. What
// a cut write had sent is not sent again, what was never written goes once. It waits no more
// than a moment for a terminal that reads nothing; where the terminal has shown "^C" itself, only
// the line end follows.
[[noreturn]] void breakStop(Console& c, bool echoed) {
    std::string last = std::move(c.cutRest);
    last += c.output;
    if (!echoed) last += std::string_view("^C");
    last += c.lineEnd;
    c.io.write(last, false);
    exitWith(c, 255);
}

// The piece a cut write left, as far as the terminal takes it within a moment; what it does not
// take stays, to go first when the terminal takes output again.
void finishPiece(Console& c) {
    c.cutRest.erase(0, c.io.write(c.cutRest, false));
}

// An end by a signal: the piece a cut write left is finished first, so that the shell's report
// never lands inside a sequence.
void endBySignal(Console& c, int sig) {
    finishPiece(c);
    c.io.endBySignal(sig);
}

[[noreturn]] void runtimeErrorAt(Console& c, int code, ReadPlace place);

// The keys' terminal has gone. Where SIGHUP is watched the program ends as that signal would,
// whichever of the two the kernel let it see first; else with error 100 at the coming read.
[[noreturn]] void hangUpStop(Console& c) {
    endBySignal(c, SIGHUP);
    runtimeErrorAt(c, 100, c.coming);
}

void redraw(Console& c);

void gather(Arrivals& into, const Arrivals& more) {
    into.interruptEchoed = into.interrupt ? into.interruptEchoed : more.interruptEchoed;
    into.interrupt |= more.interrupt;
    into.stop |= more.stop;
    into.continued |= more.continued;
    into.resized |= more.resized;
    if (into.ending == 0) into.ending = more.ending;
}

bool endsTheProgram(const Arrivals& a) {
    return a.ending != 0 || a.interrupt;
}

// Back from a stop, or continued without one, or at the start: the trainer's modes are taken in
// the terminal's front only. A job in the background stops until it is in front, as a job that
// would change the modes must, unless no shell could continue it. What comes meanwhile is
// gathered, and an end among it is acted on in the modes the shell has.
void comeBack(Console& c, Arrivals& a) {
    gather(a, c.io.arrivals());
    while (!endsTheProgram(a) && !c.io.inFront()) {
        c.io.giveModesBack();  // the shell's prompt must not stay in them while stopped
        if (!c.io.stopInBackground()) break;  // an orphaned group: it goes on in the background
        gather(a, c.io.arrivals());
    }
    if (!endsTheProgram(a) && c.io.inFront()) c.io.takeModes();
    gather(a, c.io.arrivals());
    a.continued = false;
}

// Stopped from outside: the shell gets its modes back, then the stop is let through.
void stopHere(Console& c, Arrivals& a) {
    finishPiece(c);  // the shell's report must not land inside a sequence
    c.io.giveModesBack();
    c.io.letStopThrough();
    a.stop = false;
    comeBack(c, a);
}

// Acts on what arrived from outside. True when the screen is to be drawn anew: after a stop or a
// continue, and after a resize, at the width then; the output then holds the whole screen, and
// several of them meanwhile draw it once.
bool actOnArrivals(Console& c) {
    Arrivals a = c.held;
    c.held = {};
    gather(a, c.io.arrivals());
    if (a.ending != 0) endBySignal(c, a.ending);  // a stop must not overtake an end
    const bool drawAnew = a.stop || a.continued || a.resized;
    if (a.stop) stopHere(c, a);
    if (a.continued) comeBack(c, a);
    if (a.ending != 0) endBySignal(c, a.ending);  // came while stopped
    if (a.interrupt) breakStop(c, a.interruptEchoed);
    if (drawAnew) redraw(c);
    return drawAnew;
}

ReadStatus readKeys(Console& c, int timeoutMs);
void keepWaitingKeys(Console& c);
int escapeWaitLeft(const Console& c);

// Keys typed while the terminal takes no output are kept for the next read; a Ctrl-C among
// them ends the program at once. A lone Esc whose wait ran out meanwhile is a key of its own,
// before what came now, as at any other wait.
void takeKeysTypedMeanwhile(Console& c) {
    if (c.mode != InputMode::Editing || c.inputEnded) return;
    keepWaitingKeys(c);  // a Ctrl-C kept before counts before a hang-up found now
    if (escapeWaitLeft(c) == 0) endPending(c.decoder, c.keys);
    readKeys(c, 0);
    keepWaitingKeys(c);
}

// Shows all output: the program calls it only before it waits, so each screen is one write.
// A write cut short goes on where it stopped once what came meanwhile has been acted on; a
// redraw replaces what was still to go.
void showOutput(Console& c) {
    while (!c.cutRest.empty() || !c.output.empty()) {
        const bool finishing = !c.cutRest.empty();
        std::string& part = finishing ? c.cutRest : c.output;
        const std::size_t sent = c.io.write(part, true);
        if (sent >= part.size()) {
            part.clear();
            continue;
        }
        if (finishing) {
            c.cutRest.erase(0, sent);
        } else {
            const std::size_t end = pieceEnd(c.output, sent);
            c.cutRest.assign(c.output, sent, end - sent);
            c.output.erase(0, end);
        }
        takeKeysTypedMeanwhile(c);
        actOnArrivals(c);
    }
}

void settle(Console& c) {
    if (actOnArrivals(c)) showOutput(c);
}

// The console wraps itself: a character in the last column moves the cursor to the next row at
// once, where a terminal would defer the wrap until the next character.
void wrapRow(Console& c) {
    c.output += c.lineEnd;
    c.column = 1;
}

// Ends the line the cursor stands in, keeping it for a redraw.
void newLine(Console& c) {
    wrapRow(c);
    if (c.lines.size() == kKeptLines) c.lines.erase(c.lines.begin());
    c.lines.push_back(std::move(c.line));
    c.line.clear();
}

void putChar(Console& c, unsigned char ch) {
    appendUtf8Of(c.output, ch);
    c.line += static_cast<char>(ch);
    if (++c.column > c.width) wrapRow(c);
}

// Takes back the character before the cursor, also across the row break of a wrapped line.
void eraseBack(Console& c) {
    if (c.line.empty()) return;
    c.line.pop_back();
    if (c.column > 1) {
        c.output += '\b';
        c.output += kEraseToEnd;
        --c.column;
        return;
    }
    c.output += std::string_view("\x1b[A\x1b[");
    c.output += std::to_string(c.width);
    c.output += 'G';
    c.output += kEraseToEnd;
    c.column = c.width;
}

void showEcho(Console& c, const Echo& echo) {
    for (std::size_t i = 0; i < echo.erase; ++i) eraseBack(c);
    for (char ch : echo.put) putChar(c, static_cast<unsigned char>(ch));
}

// Writes a line kept for a redraw, wrapping it as the console wraps.
void putLine(Console& c, std::string_view cp437) {
    c.column = 1;
    for (char ch : cp437) {
        appendUtf8Of(c.output, static_cast<unsigned char>(ch));
        if (++c.column > c.width) wrapRow(c);
    }
}

// The screen drawn anew after the program was stopped and continued, at the terminal's width
// now: whatever the shell wrote meanwhile is replaced, and what was still to go is part of it.
void redraw(Console& c) {
    c.output.assign(kClear);
    c.width = widthNow(c);
    for (const std::string& ended : c.lines) {
        putLine(c, ended);
        c.output += c.lineEnd;
    }
    putLine(c, c.line);
}

// Decodes bytes as they arrive, noting whether a line has begun after the last line end.
void decodeInput(Console& c, std::string_view bytes) {
    for (char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        const bool crLf = b == '\n' && c.decoder.afterCr;  // the LF of CR LF ends nothing more
        const std::size_t before = c.keys.size();
        feedByte(c.decoder, b, c.keys);
        const bool entered = c.keys.size() > before && c.keys.back().kind == KeyKind::Enter;
        if (entered)
            c.lineBegun = false;
        else if (!crLf)
            c.lineBegun = true;
    }
    if (isPending(c.decoder)) c.pendingSince = now(c);
}

// Reads what has come, waiting up to `timeoutMs` for it, and decodes it. A terminal's end ends
// the program at once: on a terminal only Enter ends a line, and nothing more can come.
ReadStatus readKeys(Console& c, int timeoutMs) {
    const ReadResult result = c.io.read(timeoutMs);
    if (result.status == ReadStatus::Data) {
        decodeInput(c, result.bytes);
    } else if (result.status == ReadStatus::Ended) {
        if (c.mode == InputMode::Editing) hangUpStop(c);
        endPending(c.decoder, c.keys);
        c.inputEnded = true;
    }
    return result.status;
}

// How long the decoder may still wait for the rest of a sequence begun; -1: no wait. A pipe
// has no such wait: its bytes are all there, however late they come.
int escapeWaitLeft(const Console& c) {
    if (c.mode != InputMode::Editing || !isPending(c.decoder)) return -1;
    const std::int64_t left = c.pendingSince + kEscapeWaitMs - now(c);
    return static_cast<int>(left < 0 ? 0 : left);
}

// One wait for keys, after the output has been shown; what arrived from outside meanwhile is
// acted on after it. A lone Esc at the end of what has come acts once nothing follows in time.
ReadStatus waitForKeys(Console& c, int timeoutMs) {
    showOutput(c);
    const int escapeLeft = escapeWaitLeft(c);
    const bool escapeFirst = escapeLeft >= 0 && (timeoutMs < 0 || escapeLeft <= timeoutMs);
    const ReadStatus status = readKeys(c, escapeFirst ? escapeLeft : timeoutMs);
    settle(c);
    if (status == ReadStatus::TimedOut && escapeFirst) endPending(c.decoder, c.keys);
    return status;
}

// The next key, waiting for it if none is kept. Keys typed while the terminal held the output
// are kept as the output goes, and count before the program waits again.
bool nextKey(Console& c, Key& key) {
    while (c.keysUsed >= c.keys.size()) {
        c.keys.clear();
        c.keysUsed = 0;
        if (c.inputEnded) return false;
        showOutput(c);
        if (c.keysUsed < c.keys.size()) break;
        waitForKeys(c, -1);
    }
    key = c.keys[c.keysUsed++];
    return true;
}

// A pipe's last line counts even without a line end, once: after it the input has ended.
bool takeLastLine(Console& c) {
    const bool begun = c.lineBegun;
    c.lineBegun = false;
    return begun;
}

// Lines from a pipe are taken as they stand: no editing keys, no echo.
bool applyPipedKey(Console& c, Key key) {
    if (key.kind != KeyKind::Char && key.kind != KeyKind::Enter) return false;
    Echo unused;
    return applyKey(c.editor, key, unused) == EditOutcome::Entered;
}

// A typed key: echoed at once, edited; Ctrl-C breaks.
bool applyTypedKey(Console& c, Key key) {
    Echo echo;
    const EditOutcome outcome = applyKey(c.editor, key, echo);
    if (outcome == EditOutcome::Break) breakStop(c, false);
    if (outcome == EditOutcome::Entered) {
        newLine(c);
        return true;
    }
    showEcho(c, echo);
    return false;
}

// Keys that come while a problem is drawn wait for the next read, up to a limit, so that a huge
// paste cannot pile up in memory; a Ctrl-C among them ends the program at once, also one typed
// ahead behind the line read last.
void keepWaitingKeys(Console& c) {
    bool broke = false;
    for (std::size_t i = c.keysUsed; i < c.keys.size(); ++i)
        broke |= c.keys[i].kind == KeyKind::Break;
    if (c.keys.size() - c.keysUsed > kMaxQueuedKeys)
        c.keys.erase(c.keys.begin() + static_cast<std::ptrdiff_t>(c.keysUsed + kMaxQueuedKeys),
                     c.keys.end());
    if (broke) breakStop(c, false);
}

// Four upper-case hexadecimal digits.
std::string hex4(unsigned value) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xFU];
    return text;
}

[[noreturn]] void runtimeErrorAt(Console& c, int code, ReadPlace place) {
    writeText(c, "Laufzeitfehler ");
    writeNumber(c, code);
    writeText(c, " bei ");
    writeText(c, hex4(static_cast<unsigned>(place.site)) + ':' + hex4(place.detail));
    newLine(c);
    endProgram(c, code);
}

}  // namespace

Console makeConsole(ConsoleIo io, InputMode mode, bool carriageReturn) {
    return {
        .io = std::move(io),
        .mode = mode,
        .lineEnd = carriageReturn ? std::string("\r\n") : std::string("\n"),
    };
}

void takeTheTerminal(Console& c) {
    if (c.mode == InputMode::Editing) comeBack(c, c.held);
}

void announceRead(Console& c, ReadPlace place) {
    c.coming = place;
}

void clearScreen(Console& c) {
    c.width = widthNow(c);
    c.output += kClear;
    c.column = 1;
    c.lines.clear();
    c.line.clear();
}

void writeText(Console& c, std::string_view cp437) {
    while (!cp437.empty()) {
        // Plain ASCII is the same byte on the terminal: a run of it that fits the row goes in
        // at once.
        const std::size_t room =
            static_cast<std::size_t>(c.width) - static_cast<std::size_t>(c.column) + 1;
        std::size_t run = 0;
        while (run < cp437.size() && run < room && isPlainAscii(cp437[run])) ++run;
        if (run == 0) {
            putChar(c, static_cast<unsigned char>(cp437.front()));
            cp437.remove_prefix(1);
            continue;
        }
        c.output.append(cp437.substr(0, run));
        c.line.append(cp437.substr(0, run));
        c.column += static_cast<int>(run);
        if (c.column > c.width) wrapRow(c);
        cp437.remove_prefix(run);
    }
}

void writeChar(Console& c, char cp437) {
    putChar(c, static_cast<unsigned char>(cp437));
}

void writeNumber(Console& c, std::int32_t value) {
    writeText(c, std::to_string(value));
}

// The output shows before the program next waits: nothing but arithmetic happens until then.
void endLine(Console& c) {
    newLine(c);
}

std::string readLine(Console& c, ReadPlace place) {
    c.coming = place;
    showOutput(c);  // the screen shows before the line is read, even when its keys are all here
    Key key;
    for (;;) {
        if (!nextKey(c, key)) {
            // Only Enter ends a typed line: a terminal that hangs up leaves no line behind.
            if (c.mode == InputMode::Lines && takeLastLine(c)) return takeLine(c.editor);
            runtimeErrorStop(c, 100, place);
        }
        const bool entered =
            c.mode == InputMode::Lines ? applyPipedKey(c, key) : applyTypedKey(c, key);
        if (entered) return takeLine(c.editor);
    }
}

std::int32_t readNumber(Console& c, ReadPlace place) {
    for (;;) {
        const NumberScan scan = scanNumber(readLine(c, place));
        switch (scan.kind) {
            case NumberScanKind::Blank:
                continue;  // empty lines are skipped: the read waits for a number
            case NumberScanKind::Bad:
                runtimeErrorStop(c, 106, place);
            case NumberScanKind::Number:
                return scan.value;
        }
    }
}

void endProgram(Console& c, int code) {
    showOutput(c);
    exitWith(c, code);
}

void runtimeErrorStop(Console& c, int code, ReadPlace place) {
    runtimeErrorAt(c, code, place);
}

void pauseForKeys(Console& c, int ms) {
    // Only a terminal's keys are watched; a pipe's wait for its next line.
    if (c.mode != InputMode::Editing || c.inputEnded) {
        showOutput(c);
        c.io.sleep(ms);
        settle(c);
        return;
    }
    keepWaitingKeys(c);
    // At least one look, so that a pause of 0 takes what has come without sleeping.
    const std::int64_t until = now(c) + ms;
    std::int64_t left = ms > 0 ? ms : 0;
    do {
        waitForKeys(c, static_cast<int>(left));
        keepWaitingKeys(c);
        left = until - now(c);
    } while (left > 0);
}

void pauseUntil(Console& c, std::int64_t wakeNs, std::int64_t readNs) {
    const bool keys = c.mode == InputMode::Editing && !c.inputEnded;
    if (keys) keepWaitingKeys(c);  // a Ctrl-C typed ahead ends it before it sleeps
    showOutput(c);
    while (c.io.sleepUntil && c.io.sleepUntil(wakeNs, readNs, keys)) {
        // The sleep does not end for a lone Esc's wait: one that ran out meanwhile is a key of its
        // own, before what came now.
        if (escapeWaitLeft(c) == 0) endPending(c.decoder, c.keys);
        pauseForKeys(c, 0);
    }
}

}  // namespace zk
