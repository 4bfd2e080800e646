#include "console/console.hpp"

#include <array>
#include <cstdio>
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

void writeBytes(Console& c) {
    if (c.output.empty()) return;
    c.io.write(c.output);
    c.output.clear();
}

// Ctrl-Break: "^C" at the cursor, then the end with exit code 255 and no closing screen.
[[noreturn]] void breakStop(Console& c) {
    c.output += "^C";
    c.output += c.lineEnd;
    writeBytes(c);
    exitWith(c, 255);
}

void checkInterrupt(Console& c) {
    if (c.io.takeInterrupt && c.io.takeInterrupt()) breakStop(c);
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
    c.output += utf8Of(ch);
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
    c.output += "\x1b[A\x1b[" + std::to_string(c.width) + "G";
    c.output += kEraseToEnd;
    c.column = c.width;
    if (!c.rows.empty()) {
        c.row = std::move(c.rows.back());
        c.rows.pop_back();
        if (!c.row.empty()) c.row.pop_back();
    }
}

// After the program was stopped and continued, whatever the shell wrote meanwhile is replaced by
// the screen as it stood.
void redraw(Console& c) {
    std::string screen(kClear);
    for (const std::string& row : c.rows) screen += utf8Text(row) + c.lineEnd;
    screen += utf8Text(c.row);
    c.output = screen;
    writeBytes(c);
}

void checkResumed(Console& c) {
    if (c.io.takeResumed && c.io.takeResumed()) redraw(c);
}

void showEcho(Console& c, const Echo& echo) {
    for (std::size_t i = 0; i < echo.erase; ++i) eraseBack(c);
    for (char ch : echo.put) putChar(c, static_cast<unsigned char>(ch));
}

void decodeInput(Console& c, std::string_view bytes) {
    for (char byte : bytes) feedByte(c.decoder, static_cast<unsigned char>(byte), c.keys);
}

// Reads what the input has now (or waits up to `timeoutMs`) and decodes it.
ReadStatus fetchInput(Console& c, int timeoutMs) {
    std::array<char, 4096> buffer{};
    const ReadResult result = c.io.read(buffer.data(), buffer.size(), timeoutMs);
    switch (result.status) {
        case ReadStatus::Data:
            decodeInput(c, std::string_view(buffer.data(), result.count));
            break;
        case ReadStatus::TimedOut:
            break;
        case ReadStatus::Ended:
            endPending(c.decoder, c.keys);
            c.inputEnded = true;
            break;
        case ReadStatus::Interrupted:
            break;
    }
    return result.status;
}

bool nextKey(Console& c, Key& key) {
    for (;;) {
        if (c.nextKey < c.keys.size()) {
            key = c.keys[c.nextKey++];
            return true;
        }
        c.keys.clear();
        c.nextKey = 0;
        if (c.inputEnded) return false;
        checkInterrupt(c);
        checkResumed(c);
        // A sequence begun waits only briefly for its rest, so a lone Esc acts at once.
        const bool briefly = c.mode == InputMode::Editing && isPending(c.decoder);
        if (fetchInput(c, briefly ? kEscapeWaitMs : -1) == ReadStatus::TimedOut) {
            endPending(c.decoder, c.keys);  // nothing followed the Esc in time
        }
    }
}

std::string hex4(unsigned value) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04X", value & 0xFFFFU);
    return text.data();
}

}  // namespace

Console makeConsole(ConsoleIo io, InputMode mode, bool carriageReturn) {
    Console c;
    c.io = std::move(io);
    c.mode = mode;
    c.lineEnd = carriageReturn ? "\r\n" : "\n";
    return c;
}

void flushOutput(Console& c) {
    writeBytes(c);
    checkInterrupt(c);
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
    for (char ch : cp437) putChar(c, static_cast<unsigned char>(ch));
}

void writeChar(Console& c, char cp437) {
    putChar(c, static_cast<unsigned char>(cp437));
}

void writeNumber(Console& c, std::int32_t value) {
    writeText(c, std::to_string(value));
}

void endLine(Console& c) {
    newRow(c);
    flushOutput(c);
}

std::string readLine(Console& c, ReadPlace place) {
    flushOutput(c);
    bool started = false;
    Key key;
    for (;;) {
        if (!nextKey(c, key)) {
            // A last line without a line end still counts; after it the input has ended.
            if (started) return takeLine(c.editor);
            runtimeErrorStop(c, 100, place);
        }
        started = true;
        if (c.mode == InputMode::Lines) {
            // Lines from a pipe are taken as they stand: no editing keys, no echo.
            if (key.kind != KeyKind::Char && key.kind != KeyKind::Enter) continue;
            Echo unused;
            if (applyKey(c.editor, key, unused) == EditOutcome::Entered) return takeLine(c.editor);
            continue;
        }
        Echo echo;
        switch (applyKey(c.editor, key, echo)) {
            case EditOutcome::Break:
                breakStop(c);
            case EditOutcome::Entered:
                endLine(c);
                return takeLine(c.editor);
            case EditOutcome::Editing:
                showEcho(c, echo);
                flushOutput(c);  // every key shows at once
                break;
        }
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
    writeText(c, hex4(static_cast<unsigned>(place.site)) + ":" + hex4(place.detail));
    newRow(c);
    endProgram(c, code);
}

void pauseForKeys(Console& c, int ms) {
    flushOutput(c);
    // Only a terminal's keys are watched, and only while few are waiting, so that a huge paste
    // during the wait cannot pile up in memory.
    const bool watch =
        c.mode == InputMode::Editing && !c.inputEnded && c.keys.size() - c.nextKey < kMaxQueuedKeys;
    if (!watch) {
        c.io.sleep(ms);
        checkInterrupt(c);
        return;
    }
    const std::size_t seen = c.keys.size();
    fetchInput(c, ms);
    checkInterrupt(c);
    checkResumed(c);
    for (std::size_t i = seen; i < c.keys.size(); ++i) {
        if (c.keys[i].kind == KeyKind::Break) breakStop(c);
    }
}

}  // namespace zk
