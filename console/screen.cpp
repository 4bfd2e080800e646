// SPDX-License-Identifier: GPL-3.0-or-later
// The screen: its lines since the last clear, their layout at a width, and the redraw.
#include "console/screen.hpp"

#include "console/codepage.hpp"
#include "console/sequences.hpp"

namespace zk {
namespace {

// The console wraps itself: after the last column the cursor moves to the next row at once, where
// a terminal would defer the wrap until the next character.
void wrapRow(Screen& s, std::string& out) {
    out += s.lineEnd;
    s.column = 1;
}

// Takes back the character before the cursor, also across the row break of a wrapped line.
void eraseBack(Screen& s, std::string& out) {
    s.line.pop_back();
    if (s.column > 1) {
        out += '\b';
        out += kEraseToEnd;
        --s.column;
        return;
    }
    out += kRowUp;
    out += toColumn(s.width);
    out += kEraseToEnd;
    s.column = s.width;
}

// A kept line written again, wrapped as the console wraps.
void layAgain(Screen& s, std::string_view cp437, std::string& out) {
    s.column = 1;
    for (char ch : cp437) {
        appendUtf8Of(out, static_cast<unsigned char>(ch));
        if (++s.column > s.width) wrapRow(s, out);
    }
}

}  // namespace

int layoutWidth(int terminalWidth) {
    return terminalWidth > 0 && terminalWidth < kScreenColumns ? terminalWidth : kScreenColumns;
}

void layClear(Screen& s, int terminalWidth, std::string& out) {
    s.width = layoutWidth(terminalWidth);
    out += kHome;
    out += kEraseScreen;
    s.column = 1;
    s.lines.clear();
    s.line.clear();
}

void layText(Screen& s, std::string_view cp437, std::string& out) {
    while (!cp437.empty()) {
        // Plain ASCII is the same byte on the terminal: a run of it that fits the row goes in at
        // once.
        const std::size_t room =
            static_cast<std::size_t>(s.width) - static_cast<std::size_t>(s.column) + 1;
        std::size_t run = 0;
        while (run < cp437.size() && run < room && isPlainAscii(cp437[run])) ++run;
        if (run == 0) {
            layChar(s, static_cast<unsigned char>(cp437.front()), out);
            cp437.remove_prefix(1);
            continue;
        }
        out.append(cp437.substr(0, run));
        s.line.append(cp437.substr(0, run));
        s.column += static_cast<int>(run);
        if (s.column > s.width) wrapRow(s, out);
        cp437.remove_prefix(run);
    }
}

void layChar(Screen& s, unsigned char cp437, std::string& out) {
    appendUtf8Of(out, cp437);
    s.line += static_cast<char>(cp437);
    if (++s.column > s.width) wrapRow(s, out);
}

void layNewLine(Screen& s, std::string& out) {
    wrapRow(s, out);
    if (s.lines.size() == kKeptLines) s.lines.erase(s.lines.begin());
    s.lines.push_back(std::move(s.line));
    s.line.clear();
}

void layEcho(Screen& s, const Echo& echo, std::string& out) {
    for (std::size_t i = 0; i < echo.erase; ++i) eraseBack(s, out);
    for (char ch : echo.put) layChar(s, static_cast<unsigned char>(ch), out);
}

void layRedraw(Screen& s, int terminalWidth, std::string& out) {
    out.assign(kHome);
    out += kEraseScreen;
    s.width = layoutWidth(terminalWidth);
    for (const std::string& ended : s.lines) {
        layAgain(s, ended, out);
        out += s.lineEnd;
    }
    layAgain(s, s.line, out);
}

}  // namespace zk
