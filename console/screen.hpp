// SPDX-License-Identifier: GPL-3.0-or-later
// The screen as the console keeps it: what stands on it since the last clear, laid out at a width.
// What it shows is kept as lines, not rows, so that a redraw lays them out at the width it is
// drawn at. Each operation appends the terminal bytes that show it to the output it is given.
//
// It holds: `lines` (the last kKeptLines ended since the clear) and `line` (the one the cursor
// stands in) are, in code page 437, what the output written so far shows; `column`, from 1 to
// `width`, is where the next character goes; the console wraps itself at `width`, so a character
// in the last column moves the cursor to the next row at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/line_editor.hpp"

namespace zk {

constexpr int kScreenColumns = 80;
constexpr std::size_t kKeptLines = 100;  // lines of the screen kept for a redraw

struct Screen {
    std::string lineEnd = "\r\n";  // "\n" where the terminal makes a line feed CR LF itself
    int width = kScreenColumns;
    int column = 1;
    std::vector<std::string> lines{};
    std::string line{};
};

// The width the console wraps at on a terminal `terminalWidth` columns wide (0: unknown): the
// terminal's where it is narrower than 80, so that the console's cursor stays where the
// terminal's is; else 80.
int layoutWidth(int terminalWidth);

void layClear(Screen& screen, int terminalWidth, std::string& out);
void layText(Screen& screen, std::string_view cp437, std::string& out);
void layChar(Screen& screen, unsigned char cp437, std::string& out);
void layNewLine(Screen& screen, std::string& out);  // the line ends and is kept
void layEcho(Screen& screen, const Echo& echo, std::string& out);

// The whole screen anew at the terminal's width now, in place of `out`: whatever stood on the
// terminal and whatever was still to go are replaced.
void layRedraw(Screen& screen, int terminalWidth, std::string& out);

}  // namespace zk
