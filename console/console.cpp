// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/console.hpp"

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

// Ctrl-Break: "^C" at the cursor, then the end with exit code 255 and no closing screen. It does
// not wait for a terminal that reads nothing; where the terminal has shown "^C" itself, only the
// line end follows.
[[noreturn]] void breakStop(Console& c, bool echoed) {
    if (!echoed) c.output += std::string_view("^C");
    c.output += c.lineEnd;
    if (c.io.write) c.io.write(c.output, false);
    exitWith(c, 255);
}

// The screen as it stands, for a redraw after the program was stopped and continued: whatever
// the shell wrote meanwhile is replaced.
std::string screenAsItStands(const Console& c) {
    std::string screen(kClear);
    for (const std::string& row : c.rows) screen += utf8Text(row) + c.lineEnd;
    screen += utf8Text(c.row);
    return screen;
}

// Acts on what arrived from outside. True when the screen is to be drawn anew; the output then
// holds the whole screen.
bool actOnEvents(Console& c) {
    const Events events = c.io.takeEvents ? c.io.takeEvents() : Events{};
    if (events.interrupt) breakStop(c, events.interruptEchoed);
    if (!events.resumed) return false;
    c.output = screenAsItStands(c);
    return true;
}

// Shows all output: the program calls it only before it waits, so each screen is one write.
void writeBytes(Console& c) {
    std::size_t sent = 0;
    while (sent < c.output.size()) {
        sent += c.io.write(std::string_view(c.output).substr(sent), true);
        // Cut short by a signal: act on it; a redraw starts the output afresh.
        if (sent < c.output.size() && actOnEvents(c)) sent = 0;
    }
    c.output.clear();
}

void settle(Console& c) {
    if (actOnEvents(c)) writeBytes(c);
}

// Moves to the start of the next row, keeping the row just left for a redraw.
void newRow(Console& c) {
    c.output += c.lineEnd;
    c.column = 1;
    c.rows.push_back(std::move(c.row));
    c.row.clear();
    if (c.rows.size() > kKeptRows) c.rows.pop_front();
}

// The console wraps itself: a character in the last column moves the cursor to the next row at
// once, where a terminal would defer the wrap until the next character.
void putChar(Console& c, unsigned char ch) {
    appendUtf8Of(c.output, ch);
    c.row += static_cast<char>(ch);
    if (++c.column > c.width) newRow(c);
}

// Takes back the character before the cursor, also across the row break of a wrapped line.
void eraseBack(Console& c) {
    if (c.column > 1) {
        c.output += '\b';
        c.output += kEraseToEnd;
        --c.column;
        if (!c.row.empty()) c.row.pop_back();
        return;
    }
    c.output += std::string_view("\x1b[A\x1b[");
    c.output += std::to_string(c.width);
    c.output += 'G';
    c.output += kEraseToEnd;
    c.column = c.width;
    if (!c.rows.empty()) {
        c.row = std::move(c.rows.back());
        c.rows.pop_back();
        if (!c.row.empty()) c.row.pop_back();
    }
}

void showEcho(Console& c, const Echo& echo) {
    for (std::size_t i = 0; i < echo.erase; ++i) eraseBack(c);
    for (char ch : echo.put) putChar(c, static_cast<unsigned char>(ch));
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

// Shows what is pending, waits for input up to `timeoutMs`, decodes what came and acts on what
// arrived from outside meanwhile.
ReadStatus fetchInput(Console& c, int timeoutMs) {
    writeBytes(c);
    const ReadResult result = c.io.read(timeoutMs);
    if (result.status == ReadStatus::Data) {
        decodeInput(c, result.bytes);
    } else if (result.status == ReadStatus::Ended) {
        endPending(c.decoder, c.keys);
        c.inputEnded = true;
    }
    settle(c);
    return result.status;
}

// How long the decoder may still wait for the rest of a sequence begun; -1: no wait. A pipe
// has no such wait: its bytes are all there, however late they come.
int escapeWaitLeft(const Console& c) {
    if (c.mode != InputMode::Editing || !isPending(c.decoder)) return -1;
    const std::int64_t left = c.pendingSince + kEscapeWaitMs - now(c);
    return static_cast<int>(left < 0 ? 0 : (left > kEscapeWaitMs ? kEscapeWaitMs : left));
}

// One wait for keys; a lone Esc at the end of what has come acts once nothing follows in time.
ReadStatus waitForKeys(Console& c, int timeoutMs) {
    const int escapeLeft = escapeWaitLeft(c);
    const bool escapeFirst = escapeLeft >= 0 && (timeoutMs < 0 || escapeLeft <= timeoutMs);
    const ReadStatus status = fetchInput(c, escapeFirst ? escapeLeft : timeoutMs);
    if (status == ReadStatus::TimedOut && escapeFirst) endPending(c.decoder, c.keys);
    return status;
}

bool nextKey(Console& c, Key& key) {
    while (c.nextKey >= c.keys.size()) {
        c.keys.clear();
        c.nextKey = 0;
        if (c.inputEnded) return false;
        waitForKeys(c, -1);
    }
    key = c.keys[c.nextKey++];
    return true;
}

// The last line of the input counts even without a line end, once: after it the input has ended.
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

// A typed key: echoed at once, edited, and Ctrl-C breaks.
bool applyTypedKey(Console& c, Key key) {
    Echo echo;
    switch (applyKey(c.editor, key, echo)) {
        case EditOutcome::Break:
            breakStop(c, false);
        case EditOutcome::Entered:
            newRow(c);
            return true;
        case EditOutcome::Editing:
            showEcho(c, echo);
            break;
    }
    return false;
}

// Keys that come while a problem is drawn wait for the next read, up to a limit, so that a huge
// paste cannot pile up in memory; a Ctrl-C among them ends the program at once.
void keepWaitingKeys(Console& c, std::size_t seen) {
    bool broke = false;
    for (std::size_t i = seen; i < c.keys.size(); ++i) broke |= c.keys[i].kind == KeyKind::Break;
    if (c.keys.size() - c.nextKey > kMaxQueuedKeys) c.keys.resize(c.nextKey + kMaxQueuedKeys);
    if (broke) breakStop(c, false);
}

// The read after a wait is always the answer to the problem being drawn.
ReadPlace nextAnswer(const Console& c) {
    const bool afterAnswer = c.lastRead.site == ReadSite::Answer;
    return {ReadSite::Answer, static_cast<std::uint16_t>(afterAnswer ? c.lastRead.detail + 1 : 1)};
}

// Four upper-case hexadecimal digits.
std::string hex4(unsigned value) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xFU];
    return text;
}

}  // namespace

Console makeConsole(ConsoleIo io, InputMode mode, bool carriageReturn) {
    return {
        .io = std::move(io),
        .mode = mode,
        .lineEnd = carriageReturn ? std::string("\r\n") : std::string("\n"),
    };
}

void clearScreen(Console& c) {
    // A terminal narrower than 80 columns wraps by itself; wrapping at its width keeps the
    // console's cursor where the terminal's is.
    const int terminalWidth = c.io.width ? c.io.width() : kScreenColumns;
    c.width = terminalWidth > 0 && terminalWidth < kScreenColumns ? terminalWidth : kScreenColumns;
    c.output += kClear;
    c.column = 1;
    c.rows.clear();
    c.row.clear();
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
        c.row.append(cp437.substr(0, run));
        c.column += static_cast<int>(run);
        if (c.column > c.width) newRow(c);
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
    newRow(c);
}

std::string readLine(Console& c, ReadPlace place) {
    writeBytes(c);  // the screen shows before the line is read, even when its keys are all here
    c.lastRead = place;
    Key key;
    for (;;) {
        if (!nextKey(c, key)) {
            if (takeLastLine(c)) return takeLine(c.editor);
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
    writeBytes(c);
    exitWith(c, code);
}

void runtimeErrorStop(Console& c, int code, ReadPlace place) {
    writeText(c, "Laufzeitfehler ");
    writeNumber(c, code);
    writeText(c, " bei ");
    writeText(c, hex4(static_cast<unsigned>(place.site)) + ':' + hex4(place.detail));
    newRow(c);
    endProgram(c, code);
}

void pauseForKeys(Console& c, int ms) {
    // Only a terminal's keys are watched; a pipe's wait for its next line.
    if (c.mode != InputMode::Editing || c.inputEnded) {
        writeBytes(c);
        c.io.sleep(ms);
        settle(c);
        return;
    }
    // At least one look, so that a pause of 0 takes what has come without sleeping.
    const std::int64_t until = now(c) + ms;
    std::int64_t left = ms > 0 ? ms : 0;
    do {
        const std::size_t seen = c.keys.size();
        const ReadStatus status = waitForKeys(c, static_cast<int>(left));
        keepWaitingKeys(c, seen);
        if (status == ReadStatus::Ended) runtimeErrorStop(c, 100, nextAnswer(c));
        left = until - now(c);
    } while (left > 0);
}

void pauseUntil(Console& c, std::int64_t wakeNs, std::int64_t readNs) {
    const bool keys = c.mode == InputMode::Editing && !c.inputEnded;
    writeBytes(c);
    while (c.io.sleepUntil && c.io.sleepUntil(wakeNs, readNs, keys)) {
        // The sleep does not end for a lone Esc's wait: one that ran out meanwhile is a key of its
        // own, before what came now.
        if (escapeWaitLeft(c) == 0) endPending(c.decoder, c.keys);
        pauseForKeys(c, 0);
    }
}

}  // namespace zk
