// SPDX-License-Identifier: GPL-3.0-or-later
// A small terminal for in-process tests: it takes the bytes the console writes and keeps the
// screen they make, as a terminal of that width would show it. It knows what the console sends
// (UTF-8 text, CR, LF, Backspace, and ESC [ A, G, H, J and K) and the terminal's deferred wrap at
// the last column; rows are never scrolled away, so the whole screen since the last clear stays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zk::testing {

struct VtScreen {
    int width = 80;
    bool lfIsNewLine = false;  // the terminal turns a line feed into CR LF itself
    std::vector<std::vector<std::string>> cells;  // each cell one UTF-8 character
    int row = 0;
    int column = 0;
    bool wrapPending = false;  // a character stands in the last column: the wrap waits
    std::string pending;       // an escape sequence or a UTF-8 character begun

    void feed(std::string_view bytes) {
        for (char byte : bytes) feedByte(static_cast<unsigned char>(byte));
    }

    // The rows, without trailing blanks, and none after the last that holds anything or the
    // cursor.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const auto& cellRow : cells) {
            std::string text;
            for (const std::string& cell : cellRow) text += cell.empty() ? " " : cell;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            out.push_back(text);
        }
        while (static_cast<int>(out.size()) > row + 1 && out.back().empty()) out.pop_back();
        while (static_cast<int>(out.size()) < row + 1) out.emplace_back();
        return out;
    }

  private:
    std::vector<std::string>& line() {
        while (static_cast<int>(cells.size()) <= row) cells.emplace_back();
        return cells[static_cast<std::size_t>(row)];
    }

    void put(const std::string& character) {
        if (wrapPending) {
            ++row;
            column = 0;
            wrapPending = false;
        }
        auto& cellRow = line();
        if (static_cast<int>(cellRow.size()) <= column)
            cellRow.resize(static_cast<std::size_t>(column) + 1);
        cellRow[static_cast<std::size_t>(column)] = character;
        if (column + 1 >= width)
            wrapPending = true;
        else
            ++column;
    }

    void eraseToEnd() {
        auto& cellRow = line();
        if (static_cast<int>(cellRow.size()) > column)
            cellRow.resize(static_cast<std::size_t>(column));
    }

    void sequence(std::string_view seq) {  // ESC [ parameters final
        const char final = seq.back();
        const std::string_view params = seq.substr(2, seq.size() - 3);
        int n = 0;
        for (char ch : params)
            if (ch >= '0' && ch <= '9') n = n * 10 + (ch - '0');
        wrapPending = false;
        switch (final) {
            case 'A':
                row = row > (n ? n : 1) - 1 ? row - (n ? n : 1) : 0;
                break;
            case 'G':
                column = (n ? n : 1) - 1;
                break;
            case 'H':
                row = 0;
                column = 0;
                break;
            case 'J':
                if (n == 2) cells.clear();
                break;
            case 'K':
                eraseToEnd();
                break;
            default:
                break;
        }
    }

    void feedByte(unsigned char byte) {
        if (!pending.empty()) {
            pending += static_cast<char>(byte);
            const auto lead = static_cast<unsigned char>(pending.front());
            if (lead == 0x1B) {
                if (pending.size() >= 3 && byte >= 0x40) {
                    sequence(pending);
                    pending.clear();
                }
                return;
            }
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (pending.size() == length) {
                put(pending);
                pending.clear();
            }
            return;
        }
        if (byte == 0x1B || byte >= 0xC0) {
            pending = static_cast<char>(byte);
        } else if (byte == '\r') {
            column = 0;
            wrapPending = false;
        } else if (byte == '\n') {
            if (lfIsNewLine) column = 0;
            ++row;
            wrapPending = false;
            line();
        } else if (byte == '\b') {
            wrapPending = false;
            if (column > 0) --column;
        } else if (byte >= 0x20 && byte < 0x7F) {
            put(std::string(1, static_cast<char>(byte)));
        }
    }
};

}  // namespace zk::testing
